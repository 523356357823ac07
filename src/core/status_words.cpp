/*
 * Turns a status word of the token or a PC/SC result into a PKCS#11 code. Both are 32-bit numbers,
 * so one constant table serves them, searched row by row after a pattern test for the words that
 * carry a count. What neither knows falls through to the general device error.
 */
#include "core/status_words.h"

#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <initializer_list>

#include "platform/pcsc_codes.h"

namespace quorlet {
namespace {

using namespace platform::pcsc;

struct Translation {
    CK_RV code;
    // The list only refers to its array, which lasts because the table is a constant at namespace
    // scope.
    std::initializer_list<std::uint32_t> statuses;
};

// The first row that lists a status wins, so a status entered twice would be answered by the
// earlier row.
constexpr Translation kTranslations[] = {
    {CKR_OK, {0x9000}},
    {CKR_PIN_INCORRECT, {0x6300, kWrongChv}},
    {CKR_GENERAL_ERROR, {0x6500, 0x6581, 0x6F20}},
    {CKR_ARGUMENTS_BAD,
     {0x6700, 0x6884, 0x6A80, 0x6A81, 0x6A86, 0x6C00, kInvalidParameter, kInsufficientBuffer}},
    {CKR_USER_NOT_LOGGED_IN, {0x6982, kCardNotAuthenticated}},
    {CKR_PIN_LOCKED, {0x6983, kChvBlocked}},
    {CKR_FUNCTION_FAILED,
     {0x6985, 0x6986, 0x6A89, 0x6B00, kPciTooSmall, kDuplicateReader, kCommDataLost, kCacheItemNotFound,
      kCacheItemStale, kCacheItemTooBig}},
    {CKR_KEY_TYPE_INCONSISTENT, {0x6994}},
    {CKR_SIGNATURE_INVALID, {0x6996, 0x6FC5}},
    {CKR_DEVICE_MEMORY, {0x6A84, 0x6F03, 0x6F21, 0x6F22, 0x6F85, 0x6F88, 0x6FC2, kWriteTooMany}},
    {CKR_FUNCTION_NOT_SUPPORTED, {0x6D00}},
    {CKR_RANDOM_NO_RNG, {0x6F12}},
    {CKR_USER_ALREADY_LOGGED_IN, {0x6F86}},
    {CKR_PIN_LEN_RANGE, {0x6F89}},
    {CKR_PIN_EXPIRED, {0x6F8B}},
    {CKR_VENDOR_NEW_PIN_REFUSED_A, {0x6F8C}},
    {CKR_VENDOR_NEW_PIN_REFUSED_B, {0x6F8D}},
    {CKR_FUNCTION_REJECTED, {0x6FC0}},
    {CKR_VENDOR_RECORD_CONFLICT, {0x6FC1}},
    {CKR_VENDOR_RECORD_REFUSED_A, {0x6FC4}},
    {CKR_VENDOR_RECORD_REFUSED_B, {0x6FCC}},
    {CKR_TOKEN_NOT_PRESENT,
     {kCancelled,     kInvalidHandle,     kInvalidTarget,    kWaitedTooLong,     kUnknownReader,
      kNoSmartcard,   kUnknownCard,       kNotReady,         kInvalidValue,      kSystemCancelled,
      kInvalidAtr,    kReaderUnavailable, kShutdown,         kReaderUnsupported, kCardUnsupported,
      kNoService,     kServiceStopped,    kIccInstallation,  kIccCreateOrder,    kNoReadersAvailable,
      kServerTooBusy, kUnsupportedCard,   kUnresponsiveCard, kUnpoweredCard,     kResetCard}},
    {CKR_TOKEN_NOT_RECOGNIZED, {kSharingViolation}},
    {CKR_HOST_MEMORY, {kNoMemory}},
    {CKR_DEVICE_REMOVED, {kRemovedCard, kSecurityViolation}},
    {CKR_FUNCTION_CANCELED, {kCancelledByUser}},
};

// 63Cx: a wrong PIN, with x tries left.
bool countsPinTries(std::uint32_t statusWord) {
    // 0x63C2 >> 4 is 0x63C and matches; 0x6300 >> 4 is 0x630 and is left to the table. The upper
    // bits take part in the comparison, so a longer PC/SC code cannot match.
    return statusWord >> 4 == 0x63C;
}

}  // namespace

// The number of tries left is dropped here, so a caller that wants it must take it from the status
// word.
CK_RV statusWordToCkr(std::uint32_t statusWord) noexcept {
    if (countsPinTries(statusWord)) return CKR_PIN_INCORRECT;
    for (const auto& [code, statuses] : kTranslations) {
        if (std::ranges::count(statuses, statusWord) != 0) return code;
    }
    return CKR_DEVICE_ERROR;
}

}  // namespace quorlet
