/*
 * Turns the failures of qv_crypt and PKCS#11 into reasons in OpenSSL's error queue, and gives
 * OpenSSL the texts for them. There are two sets of reasons, Reason and GostReason, and each has a
 * library number of its own. check() and checkRv() translate a foreign result and throw by way of
 * fail(), while report() only queues an entry and returns. An ErrorStrings object has the texts
 * registered for as long as it lives. Reasons for PKCS#11 results are not stored but calculated
 * from the position in a table, so the order of that table is part of the numbering.
 */
#include "engine/errors.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

namespace quorlet::engine {
namespace {

// Serves both enums of reasons. The entry holds the bare reason; ERR_load_strings later adds the
// library's number to it. A reason of zero must not be used, because OpenSSL takes such an entry
// for the end of the list.
template <typename AnyReason>
constexpr ERR_STRING_DATA text(AnyReason reason, const char* string) {
    return {static_cast<unsigned long>(reason), string};
}

// The reasons that do not come from a PKCS#11 return value. Each row names its reason, so the
// order is free here, unlike in kReturnValues.
constexpr ERR_STRING_DATA kOwnTexts[] = {
    text(Reason::AmbiguousP11Uri, "ambiguous_p11_uri"),
    text(Reason::CryptInternal, "crypt_internal"),
    text(Reason::CouldNotFindPrivateKey, "could_not_find_private_key"),
    text(Reason::CouldNotFindPublicKey, "could_not_find_public_key"),
    text(Reason::CouldNotFindSymbolInLibrary, "could_not_find_symbol_in_library"),
    text(Reason::CouldNotFindToken, "could_not_find_token"),
    text(Reason::CouldNotLoadLibrary, "could_not_load_library"),
    text(Reason::CouldNotUnloadLibrary, "could_not_unload_library"),
    text(Reason::CryptBadAlg, "crypt_bad_alg"),
    text(Reason::CryptHasBeenAlreadyInitialized, "crypt_has_been_already_initialized"),
    text(Reason::CryptInvalidKey, "crypt_invalid_key"),
    text(Reason::CryptInvalidLength, "crypt_invalid_length"),
    text(Reason::CryptInvalidParamset, "crypt_invalid_paramset"),
    text(Reason::CryptInvalidSignature, "crypt_invalid_signature"),
    text(Reason::CryptNotInitialized, "crypt_not_initialized"),
    text(Reason::CryptNotPadded, "crypt_not_padded"),
    text(Reason::CryptOverlappedData, "crypt_overlapped_data"),
    text(Reason::CryptRngNotInitialized, "crypt_rng_not_initialized"),
    text(Reason::CryptUnknownError, "crypt_unknown_error"),
    text(Reason::CryptUnsupportedAlg, "crypt_unsupported_alg"),
    text(Reason::CryptUnsupportedMode, "crypt_unsupported_mode"),
    text(Reason::EngineHasBeenAlreadyCreated, "engine_has_been_already_created"),
    text(Reason::EngineHasNotBeenInitialized, "engine_has_not_been_initialized"),
    text(Reason::EngineNotDefault, "engine_not_default"),
    text(Reason::ErrorParsingKeyTransportInfo, "error_parsing_key_transport_info"),
    text(Reason::FunctionNotPermitted, "function_not_permitted"),
    text(Reason::InvalidCipherParamOid, "invalid_cipher_param_oid"),
    text(Reason::InvalidIvLength, "invalid_iv_length"),
    text(Reason::InvalidMacKeySize, "invalid_mac_key_size"),
    text(Reason::MacKeyNotSet, "mac_key_not_set"),
    text(Reason::MutexLockFailed, "mutex_lock_failed"),
    text(Reason::MutexUnlockFailed, "mutex_unlock_failed"),
    text(Reason::NoEcGroup, "no_ec_group"),
    text(Reason::NoPeerKey, "no_peer_key"),
    text(Reason::NoPkcs11LibraryLoaded, "no_pkcs11_library_loaded"),
    text(Reason::NoPublicKey, "no_public_key"),
    text(Reason::ReferencesRemained, "references_remained"),
    text(Reason::RngError, "rng_error"),
    text(Reason::SessionNotSet, "session_not_set"),
    text(Reason::UnknownKeyType, "unknown_key_type"),
    text(Reason::UnknownOid, "unknown_oid"),
    text(Reason::UnsupportedAttrType, "unsupported_attr_type"),
    text(Reason::ValueHasBeenAlreadySet, "value_has_been_already_set"),
    text(Reason::WrongContext, "wrong_context"),
    text(Reason::WrongCtrl, "wrong_ctrl"),
    text(Reason::WrongDataFromToken, "wrong_data_from_token"),
    text(Reason::WrongEngineId, "wrong_engine_id"),
    text(Reason::WrongKekLen, "wrong_kek_len"),
    text(Reason::WrongKey, "wrong_key"),
    text(Reason::WrongKeyLen, "wrong_key_len"),
    text(Reason::WrongMacLen, "wrong_mac_len"),
    text(Reason::WrongUkmLen, "wrong_ukm_len"),
    text(Reason::WrongUri, "wrong_uri"),
    text(Reason::WrongDigestLen, "wrong_digest_len"),
};

// Holds no reason, since the place of the row in kReturnValues determines it.
struct ReturnValue {
    CK_RV rv;
    const char* text;
};

// Stands for each return value that has no row. Its own row in kReturnValues must stay, because
// qv_eng_ckr_to_reason looks it up when a search fails and would otherwise call itself without
// end.
constexpr CK_RV kUnknownRv = CKR_VENDOR_DEFINED;

// The reasons are numbered in this order.
constexpr int kFirstReturnValueReason = 138;
// The first row is reason 138, CKR_BUFFER_TOO_SMALL at index 5 is 143, and the last row at index
// 87 is 225. A row put in the middle or taken out shifts the number of each row after it, so the
// enum has to change along with the table.
constexpr ReturnValue kReturnValues[] = {
    {CKR_ARGUMENTS_BAD, "pkcs11_arguments_bad"},
    {CKR_ATTRIBUTE_READ_ONLY, "pkcs11_attribute_read_only"},
    {CKR_ATTRIBUTE_SENSITIVE, "pkcs11_attribute_sensitive"},
    {CKR_ATTRIBUTE_TYPE_INVALID, "pkcs11_attribute_type_invalid"},
    {CKR_ATTRIBUTE_VALUE_INVALID, "pkcs11_attribute_value_invalid"},
    {CKR_BUFFER_TOO_SMALL, "pkcs11_buffer_too_small"},
    {CKR_CANCEL, "pkcs11_cancel"},
    {CKR_CANT_LOCK, "pkcs11_cant_lock"},
    {CKR_CRYPTOKI_ALREADY_INITIALIZED, "pkcs11_cryptoki_already_initialized"},
    {CKR_CRYPTOKI_NOT_INITIALIZED, "pkcs11_cryptoki_not_initialized"},
    {CKR_DATA_INVALID, "pkcs11_data_invalid"},
    {CKR_DATA_LEN_RANGE, "pkcs11_data_len_range"},
    {CKR_DEVICE_ERROR, "pkcs11_device_error"},
    {CKR_DEVICE_MEMORY, "pkcs11_device_memory"},
    {CKR_DEVICE_REMOVED, "pkcs11_device_removed"},
    {CKR_DOMAIN_PARAMS_INVALID, "pkcs11_domain_params_invalid"},
    {CKR_ENCRYPTED_DATA_INVALID, "pkcs11_encrypted_data_invalid"},
    {CKR_ENCRYPTED_DATA_LEN_RANGE, "pkcs11_encrypted_data_len_range"},
    {CKR_FUNCTION_CANCELED, "pkcs11_function_canceled"},
    {CKR_FUNCTION_FAILED, "pkcs11_function_failed"},
    {CKR_FUNCTION_NOT_PARALLEL, "pkcs11_function_not_parallel"},
    {CKR_FUNCTION_NOT_SUPPORTED, "pkcs11_function_not_supported"},
    {CKR_FUNCTION_REJECTED, "pkcs11_function_rejected"},
    {CKR_GENERAL_ERROR, "pkcs11_general_error"},
    {CKR_HOST_MEMORY, "pkcs11_host_memory"},
    {CKR_INFORMATION_SENSITIVE, "pkcs11_information_sensitive"},
    {CKR_KEY_CHANGED, "pkcs11_key_changed"},
    {CKR_KEY_FUNCTION_NOT_PERMITTED, "pkcs11_key_function_not_permitted"},
    {CKR_KEY_HANDLE_INVALID, "pkcs11_key_handle_invalid"},
    {CKR_KEY_INDIGESTIBLE, "pkcs11_key_indigestible"},
    {CKR_KEY_NEEDED, "pkcs11_key_needed"},
    {CKR_KEY_NOT_NEEDED, "pkcs11_key_not_needed"},
    {CKR_KEY_NOT_WRAPPABLE, "pkcs11_key_not_wrappable"},
    {CKR_KEY_SIZE_RANGE, "pkcs11_key_size_range"},
    {CKR_KEY_TYPE_INCONSISTENT, "pkcs11_key_type_inconsistent"},
    {CKR_KEY_UNEXTRACTABLE, "pkcs11_key_unextractable"},
    {CKR_MECHANISM_INVALID, "pkcs11_mechanism_invalid"},
    {CKR_MECHANISM_PARAM_INVALID, "pkcs11_mechanism_param_invalid"},
    {CKR_MUTEX_BAD, "pkcs11_mutex_bad"},
    {CKR_MUTEX_NOT_LOCKED, "pkcs11_mutex_not_locked"},
    {CKR_NEED_TO_CREATE_THREADS, "pkcs11_need_to_create_threads"},
    {CKR_NEW_PIN_MODE, "pkcs11_new_pin_mode"},
    {CKR_NEXT_OTP, "pkcs11_next_otp"},
    {CKR_NO_EVENT, "pkcs11_no_event"},
    {CKR_OBJECT_HANDLE_INVALID, "pkcs11_object_handle_invalid"},
    {CKR_OK, "pkcs11_ok"},
    {CKR_OPERATION_ACTIVE, "pkcs11_operation_active"},
    {CKR_OPERATION_NOT_INITIALIZED, "pkcs11_operation_not_initialized"},
    {CKR_PIN_EXPIRED, "pkcs11_pin_expired"},
    {CKR_PIN_INCORRECT, "pkcs11_pin_incorrect"},
    {CKR_PIN_INVALID, "pkcs11_pin_invalid"},
    {CKR_PIN_LEN_RANGE, "pkcs11_pin_len_range"},
    {CKR_PIN_LOCKED, "pkcs11_pin_locked"},
    {CKR_RANDOM_NO_RNG, "pkcs11_random_no_rng"},
    {CKR_RANDOM_SEED_NOT_SUPPORTED, "pkcs11_random_seed_not_supported"},
    {CKR_SAVED_STATE_INVALID, "pkcs11_saved_state_invalid"},
    {CKR_SESSION_CLOSED, "pkcs11_session_closed"},
    {CKR_SESSION_COUNT, "pkcs11_session_count"},
    {CKR_SESSION_EXISTS, "pkcs11_session_exists"},
    {CKR_SESSION_HANDLE_INVALID, "pkcs11_session_handle_invalid"},
    {CKR_SESSION_PARALLEL_NOT_SUPPORTED, "pkcs11_session_parallel_not_supported"},
    {CKR_SESSION_READ_ONLY, "pkcs11_session_read_only"},
    {CKR_SESSION_READ_ONLY_EXISTS, "pkcs11_session_read_only_exists"},
    {CKR_SESSION_READ_WRITE_SO_EXISTS, "pkcs11_session_read_write_so_exists"},
    {CKR_SIGNATURE_INVALID, "pkcs11_signature_invalid"},
    {CKR_SIGNATURE_LEN_RANGE, "pkcs11_signature_len_range"},
    {CKR_SLOT_ID_INVALID, "pkcs11_slot_id_invalid"},
    {CKR_STATE_UNSAVEABLE, "pkcs11_state_unsaveable"},
    {CKR_TEMPLATE_INCOMPLETE, "pkcs11_template_incomplete"},
    {CKR_TEMPLATE_INCONSISTENT, "pkcs11_template_inconsistent"},
    {CKR_TOKEN_NOT_PRESENT, "pkcs11_token_not_present"},
    {CKR_TOKEN_NOT_RECOGNIZED, "pkcs11_token_not_recognized"},
    {CKR_TOKEN_WRITE_PROTECTED, "pkcs11_token_write_protected"},
    {kUnknownRv, "pkcs11_unknown_error"},
    {CKR_UNWRAPPING_KEY_HANDLE_INVALID, "pkcs11_unwrapping_key_handle_invalid"},
    {CKR_UNWRAPPING_KEY_SIZE_RANGE, "pkcs11_unwrapping_key_size_range"},
    {CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "pkcs11_unwrapping_key_type_inconsistent"},
    {CKR_USER_ALREADY_LOGGED_IN, "pkcs11_user_already_logged_in"},
    {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "pkcs11_user_another_already_logged_in"},
    {CKR_USER_NOT_LOGGED_IN, "pkcs11_user_not_logged_in"},
    {CKR_USER_PIN_NOT_INITIALIZED, "pkcs11_user_pin_not_initialized"},
    {CKR_USER_TOO_MANY_TYPES, "pkcs11_user_too_many_types"},
    {CKR_USER_TYPE_INVALID, "pkcs11_user_type_invalid"},
    {CKR_WRAPPED_KEY_INVALID, "pkcs11_wrapped_key_invalid"},
    {CKR_WRAPPED_KEY_LEN_RANGE, "pkcs11_wrapped_key_len_range"},
    {CKR_WRAPPING_KEY_HANDLE_INVALID, "pkcs11_wrapping_key_handle_invalid"},
    {CKR_WRAPPING_KEY_SIZE_RANGE, "pkcs11_wrapping_key_size_range"},
    {CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "pkcs11_wrapping_key_type_inconsistent"},
};
// The 88 rows fill 138 to 225, so ReferencesRemained has to be 226. This catches a row too many or
// too few, but not two rows that have changed places.
static_assert(kFirstReturnValueReason + std::size(kReturnValues) ==
              static_cast<int>(Reason::ReferencesRemained));

// Subtracts addresses, so `row` must be an element of kReturnValues itself. For a copy of a row
// the difference would be undefined.
constexpr Reason reasonOf(const ReturnValue& row) {
    return static_cast<Reason>(kFirstReturnValueReason + (&row - kReturnValues));
}

// Names its reason outright, so the rows of kCryptResults can stand in any order.
struct CryptResult {
    qv_crypt_result result;
    Reason reason;
};

// QV_CRYPT_OK has no row, because check() sorts it out before it asks for a reason. A result that
// is missing here becomes CryptUnknownError.
constexpr CryptResult kCryptResults[] = {
    {QV_CRYPT_NOT_INITIALIZED, Reason::CryptNotInitialized},
    {QV_CRYPT_ALREADY_INITIALIZED, Reason::CryptHasBeenAlreadyInitialized},
    {QV_CRYPT_INVALID_ARGUMENT, Reason::InvalidArgument},
    {QV_CRYPT_RNG_ERROR, Reason::RngError},
    {QV_CRYPT_BAD_ALG, Reason::CryptBadAlg},
    {QV_CRYPT_OUT_OF_MEMORY, Reason::OutOfMemory},
    {QV_CRYPT_INVALID_LENGTH, Reason::CryptInvalidLength},
    {QV_CRYPT_FATAL, Reason::Fatal},
    {QV_CRYPT_UNSUPPORTED_ALG, Reason::CryptUnsupportedAlg},
    {QV_CRYPT_INVALID_KEY, Reason::CryptInvalidKey},
    {QV_CRYPT_INVALID_SIGNATURE, Reason::CryptInvalidSignature},
    {QV_CRYPT_INVALID_PARAMSET, Reason::CryptInvalidParamset},
    {QV_CRYPT_NOT_PADDED, Reason::CryptNotPadded},
    {QV_CRYPT_UNSUPPORTED_MODE, Reason::CryptUnsupportedMode},
    {QV_CRYPT_OVERLAPPED_DATA, Reason::CryptOverlappedData},
    {QV_CRYPT_RNG_NOT_INITIALIZED, Reason::CryptRngNotInitialized},
    {QV_CRYPT_INTERNAL, Reason::CryptInternal},
};

// Neither list is constant: OpenSSL writes the library's number into each entry. Both end in an empty one.
constinit auto xtengTexts = [] {
    // 54 own texts and 88 return values make 142 entries; the one left over stays zero and ends
    // the list.
    std::array<ERR_STRING_DATA, std::size(kOwnTexts) + std::size(kReturnValues) + 1> texts{};
    // The copy returns the place after the last entry it wrote, where the return values go on.
    auto next = std::ranges::copy(kOwnTexts, texts.begin()).out;
    // The loop variable has to be a reference, because reasonOf() needs the address of the row
    // inside the table.
    for (const ReturnValue& row : kReturnValues) *next++ = text(reasonOf(row), row.text);
    return texts;
}();

// A list apart from xtengTexts because its reasons belong to the other library number. That lets
// both lists have a text for a like-named reason, such as InvalidMacKeySize, without a clash.
constinit ERR_STRING_DATA gostTexts[] = {
    text(GostReason::BadKeyParametersFormat, "bad key parameters format"),
    text(GostReason::BadPkeyParametersFormat, "bad pkey parameters format"),
    text(GostReason::CannotPackEphemeralKey, "cannot pack ephemeral key"),
    text(GostReason::CtrlCallFailed, "ctrl call failed"),
    text(GostReason::ErrorComputingSharedKey, "error computing shared key"),
    text(GostReason::ErrorParsingKeyTransportInfo, "error parsing key transport info"),
    text(GostReason::ErrorPointMul, "error point mul"),
    text(GostReason::IncompatibleAlgorithms, "incompatible algorithms"),
    text(GostReason::IncompatiblePeerKey, "incompatible peer key"),
    text(GostReason::InvalidCipherParams, "invalid cipher params"),
    text(GostReason::InvalidCipherParamOid, "invalid cipher param oid"),
    text(GostReason::InvalidDigestType, "invalid digest type"),
    text(GostReason::InvalidIvLength, "invalid iv length"),
    text(GostReason::InvalidMacKeyLength, "invalid mac key length"),
    text(GostReason::InvalidParamset, "invalid paramset"),
    text(GostReason::KeyIsNotInitialized, "key is not initialized"),
    text(GostReason::KeyParametersMissing, "key parameters missing"),
    text(GostReason::MacKeyNotSet, "mac key not set"),
    text(GostReason::NoParametersSet, "no parameters set"),
    text(GostReason::NoPeerKey, "no peer key"),
    text(GostReason::NoPrivatePartOfNonEphemeralKeypair, "no private part of non ephemeral keypair"),
    text(GostReason::PublicKeyUndefined, "public key undefined"),
    text(GostReason::RngError, "rng error"),
    text(GostReason::SignatureMismatch, "signature mismatch"),
    text(GostReason::SignaturePartsGreaterThanQ, "signature parts greater than q"),
    text(GostReason::UkmNotSet, "ukm not set"),
    text(GostReason::UnsupportedCipherCtlCommand, "unsupported cipher ctl command"),
    text(GostReason::UnsupportedParameterSet, "unsupported parameter set"),
    text(GostReason::InvalidMacKeySize, "invalid mac key size"),
    text(GostReason::InvalidMacSize, "invalid mac size"),
    text(GostReason::InvalidMacParams, "invalid mac params"),
    {},
};

// OpenSSL hands out a new number at each request, so the first one is kept for the life of the
// process. Texts and queued errors must use the same number, or OpenSSL would not find the text of
// an error. The initialisation of a local static is also safe when several threads arrive
// together.
int xtengLibrary() {
    static const int number = ERR_get_next_error_library();
    return number;
}

// Has a static of its own, and so a number different from that of xtengLibrary().
int gostLibrary() {
    static const int number = ERR_get_next_error_library();
    return number;
}

// The order is fixed by OpenSSL: ERR_new opens an entry, and the two calls after it fill in that
// entry. The null format means that the error carries no extra text.
void queueError(int library, int reason, const char* function, Location where) {
    ERR_new();
    ERR_set_debug(where.file_name(), static_cast<int>(where.line()), function);
    ERR_set_error(library, reason, nullptr);
}

}  // namespace

// Finds the row and calculates its reason: CKR_DEVICE_REMOVED at index 14 gives 138 + 14 = 152. An
// unlisted value is looked up again as kUnknownRv, at index 73, and gives 211. CKR_OK has a row
// too, so it yields a reason like the others, and a caller must test for success beforehand.
Reason qv_eng_ckr_to_reason(CK_RV rv) {
    const auto* row = std::ranges::find(kReturnValues, rv, &ReturnValue::rv);
    return row != std::end(kReturnValues) ? reasonOf(*row) : qv_eng_ckr_to_reason(kUnknownRv);
}

// Unlike the PKCS#11 lookup, this reads the reason from the row: QV_CRYPT_RNG_ERROR gives
// RngError.
Reason qv_eng_crypt_code_to_reason(qv_crypt_result result) {
    const auto* row = std::ranges::find(kCryptResults, result, &CryptResult::result);
    return row != std::end(kCryptResults) ? row->reason : Reason::CryptUnknownError;
}

// OpenSSL keeps pointers to the entries and does not copy them, which is why both lists are static
// objects. Loading also writes the library number into each entry.
ErrorStrings::ErrorStrings() {
    require(ERR_load_strings(gostLibrary(), gostTexts) == 1);
    require(ERR_load_strings(xtengLibrary(), xtengTexts.data()) == 1);
}

// Unloading looks the texts up by the codes that loading wrote into the entries, so it needs the
// same arrays. Errors queued after this still have their numbers but no longer a text for the
// reason.
ErrorStrings::~ErrorStrings() {
    ERR_unload_strings(xtengLibrary(), xtengTexts.data());
    ERR_unload_strings(gostLibrary(), gostTexts);
}

// Queues the reason without throwing, so it also suits code that has to return to OpenSSL
// normally. The name of the function is a fixed string; the file and line in `where` tell the real
// place.
void report(Reason reason, Location where) noexcept {
    queueError(xtengLibrary(), static_cast<int>(reason), "ERR_XTENG_error", where);
}

// The type of the reason picks this overload, and with it the other library number.
void report(GostReason reason, Location where) noexcept {
    queueError(gostLibrary(), static_cast<int>(reason), "ERR_GOST_error", where);
}

// To be called only from within a catch block: with no exception being handled, the bare throw
// ends the process through std::terminate. Rethrowing lets one function sort all exceptions by
// type. A Failure adds no entry here, a failed allocation is reported as OutOfMemory, and anything
// else as Internal.
void reportCurrentException() noexcept {
    try {
        throw;
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
        report(Reason::OutOfMemory);
    } catch (...) {
        report(Reason::Internal);
    }
}

// `where` is passed on so that the queue can name the place of the failed call instead of this
// line. With QV_CRYPT_INVALID_KEY, for example, it fails with CryptInvalidKey.
void check(qv_crypt_result result, Location where) {
    if (result != QV_CRYPT_OK) fail(qv_eng_crypt_code_to_reason(result), where);
}

// Anything but CKR_OK counts as a failure, including values such as CKR_BUFFER_TOO_SMALL or
// CKR_USER_ALREADY_LOGGED_IN. A caller that can go on after one of these has to test for it before
// it comes here.
void checkRv(CK_RV rv, Location where) {
    if (rv != CKR_OK) fail(qv_eng_ckr_to_reason(rv), where);
}

}  // namespace quorlet::engine
