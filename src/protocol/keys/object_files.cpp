/*
 * Creates the files of an initial secret key, stored objects and protocol contexts, and writes a
 * new value into an existing secret key. Arguments are checked first, then the file is created and
 * becomes current, and the value follows, for objects and contexts behind its parameters. Once a
 * file has been created here, a FileCleanup deletes it if the value cannot be written. Access
 * rules are fixed for each kind of file and do not come from the caller.
 */
#include "protocol/keys/object_files.h"

#include <quorlet/pkcs11_vendor.h>

#include "protocol/keys/key_files.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

constexpr uint8_t kInitKeyNumber = 0xF0;
constexpr uint16_t kInitKeySize = 32;
constexpr uint8_t kInitKeyModes = 0x02;
constexpr uint8_t kInitKeyGost28147Modes = 0x33;
constexpr uint8_t kInitKeyUsage = 0x41;
// The value can be replaced and used without any login, but not read back, and the file is not
// open to deletion.
constexpr SecurityAttributes kInitKeyAccess = encodeAccessRules({.read = access_by::kNobody,
                                                                 .write = access_by::kAnyone,
                                                                 .use = access_by::kAnyone,
                                                                 .remove = access_by::kNobody});

constexpr uint8_t kCertificateObject = 0x17;
constexpr uint16_t kCertificateUsage = 0x0100;
constexpr SecurityAttributes kCertificateAccess = encodeAccessRules({.write = access_by::kNobody});

constexpr uint8_t kContextObject = 0x3F;
constexpr size_t kMinContextSize = 39;
constexpr size_t kMaxContextSize = 256;
constexpr SecurityAttributes kContextAccess = encodeAccessRules({.read = access_by::kUser,
                                                                 .write = access_by::kNobody,
                                                                 .use = access_by::kUser,
                                                                 .remove = access_by::kUser});

Bytes initKeyAttributes(CK_KEY_TYPE keyType, uint8_t maxTries) {
    // Any key type other than the two tested below is treated as GOST 28147. The type byte becomes
    // 0x02 for that, 0x62 for Magma (3 << 5 with 0x02) and 0x82 for Kuznyechik (4 << 5 with 0x02).
    SecretKeyKind kind = SecretKeyKind::Gost28147;
    if (keyType == CKK_KUZNYECHIK) kind = SecretKeyKind::Kuznyechik;
    if (keyType == CKK_MAGMA) kind = SecretKeyKind::Magma;
    const uint8_t modes = kind == SecretKeyKind::Gost28147 ? kInitKeyGost28147Modes : kInitKeyModes;
    // The caller's limit on tries sets the fourth byte, where other keys carry a constant counter.
    return {singleAccessModeByte(kind), modes, 0, fullRetryCounter(maxTries), kInitKeyUsage, 0};
}

bool fitsObject(ByteView params40, ByteView value) {
    // Upper limits only: empty parameters and an empty value pass.
    return params40.size() <= kParameter40Size && value.size() <= kMaxReferenceData;
}

ApduStatus createAuthenticatedObject(CardChannel& card, uint8_t number, const FcpBuilder& fcp,
                                     ByteView params40, ByteView value) {
    // A failed creation returns before the cleanup exists, so a file that already has this number
    // is not deleted by mistake.
    if (const auto failure = execute(card, fcp.command())) return failure;
    FileCleanup cleanup{card, number};
    // Objects and contexts share this helper, so the deletion goes by the current directory and
    // not by a named one. A step added in between must not select another directory.
    cleanup.arm(deleteInCurrentDirectory);
    return cleanup.finish(writeAuthenticatedValue(card, params40, value));
}

}  // namespace

ApduStatus createInitKeyFile(CardChannel& card, CK_KEY_TYPE keyType, uint8_t maxTries, ByteView value) {
    if (value.size() > kMaxReferenceData) return status::kWrongData;
    FcpBuilder fcp;
    fcp.descriptor(FileDescriptor::Internal).size(kInitKeySize).fileId(kInitKeyNumber);
    fcp.proprietary(initKeyAttributes(keyType, maxTries)).security(kInitKeyAccess);
    if (const auto failure = execute(card, fcp.command())) return failure;
    FileCleanup cleanup{card, kInitKeyNumber};
    cleanup.arm(deleteFileIn6003);
    return cleanup.finish(writeReferenceData(card, ValueTag::Plain, value));
}

ApduStatus writeFileIn6003(CardChannel& card, const ValueParameters& parameters, ByteView value) {
    // The token itself names the secret key to be written. Nothing is created here, so there is no
    // cleanup, and a failed write leaves the file in place.
    const auto number = getTokenData3A(card);
    if (!number) return number.status();
    if (const auto failure = selectTokenFile(card, TokenDirectory::SecretKeys, *number)) return failure;
    return writeProtectedValue(card, parameters, value);
}

ApduStatus createStorageObjectFile(CardChannel& card, uint8_t number, ByteView params40, ByteView value) {
    if (!fitsObject(params40, value)) return status::kWrongData;
    FcpBuilder fcp;
    // The file is exactly as long as the value. fitsObject has already limited that length, so it
    // is narrowed after the check and not before.
    fcp.descriptor(FileDescriptor::Internal).size(static_cast<uint16_t>(value.size())).fileId(number);
    fcp.proprietary(keyProprietaryAttributes(kCertificateObject, 0, kCertificateUsage))
        .security(kCertificateAccess);
    return createAuthenticatedObject(card, number, fcp, params40, value);
}

ApduStatus createObjectFileWithValue(CardChannel& card, uint8_t number, size_t size, ByteView params40,
                                     ByteView value) {
    // Both size limits are inclusive: 39 and 256 pass, 38 and 257 do not. These checks and the
    // next come before the deletion, so bad arguments leave an existing context untouched.
    if (!isLocalReference(number) || size < kMinContextSize || size > kMaxContextSize) {
        return status::kWrongParameters;
    }
    if (!fitsObject(params40, value)) return status::kWrongData;
    if (const auto failure = selectTokenDirectory(card, TokenDirectory::Root)) return failure;
    // The new file takes the same ID, so the old one must go first. If a later step fails, the old
    // context is not brought back, and the number is left without one.
    if (const auto failure = deleteRootFileIfPresent(card, number)) return failure;

    FcpBuilder fcp;
    fcp.size(static_cast<uint16_t>(size)).descriptor(FileDescriptor::Internal).fileId(number);
    fcp.proprietary({kContextObject, 0, 0, kEnvironmentRetryCounter, 0, 0}).security(kContextAccess);
    return createAuthenticatedObject(card, number, fcp, params40, value);
}

}  // namespace quorlet
