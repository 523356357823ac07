/*
 * Generates, imports and reads GOST R 34.10 keys. The curve ID decides the parameter-set byte, the
 * file sizes and the algorithm written into each file. A private key may get a stored environment,
 * which is created before the key's own file; the value is then written into whichever file is
 * current, so the key's file has to be the last one created. Each public operation owns the
 * FileCleanup and the helpers arm it as files appear, so that a failure at a later step removes
 * them.
 */
#include "algorithms/gost_paramsets.h"
#include "protocol/keys/key_pairs.h"
#include "protocol/pins/reference_data.h"
#include "qv_crypt/qv_crypt.h"

namespace quorlet {
namespace {

constexpr size_t kPublicKey256Size = 64;
constexpr size_t kPublicKey512Size = 128;

// The size of a key-agreement template with 8 bytes of user keying material.
constexpr uint8_t kEnvironmentSize = 26;

// Replaces the caller's access condition for a protected key of either half. Read and use are not
// named and keep the defaults of encodeAccessRules.
constexpr SecurityAttributes kProtectedKeyAccess =
    encodeAccessRules({.write = access_by::kNobody, .remove = access_by::kNobody});

bool isKnownCurve(uint32_t curveId) {
    return keyFileParamsetByte(curveId).has_value();
}

ApduStatus createGostKeyFile(CardChannel& card, const NewTokenKey& key, KeyHalf half, uint32_t curveId) {
    const auto paramset = keyFileParamsetByte(curveId);
    if (!paramset) return status::kInvalidArgument;

    // Worked out for a private key as well, because the public size is what tells the algorithms
    // apart: 128 bytes means Gost512, any other size Gost256.
    const size_t publicSize = qv_crypt_ec_public_key_size(curveId);
    const size_t size = half == KeyHalf::Public ? publicSize : qv_crypt_ec_private_key_size(curveId);
    const auto algorithm =
        publicSize == kPublicKey512Size ? KeyPairAlgorithm::Gost512 : KeyPairAlgorithm::Gost256;
    const SecurityAttributes security = (key.usage & key_usage::kProtected) != 0
                                            ? kProtectedKeyAccess
                                            : keySecurityAttributes(half, key.access);
    const Bytes proprietary = keyProprietaryAttributes(accessModeByte(half, algorithm), *paramset, key.usage);
    return execute(card,
                   buildCreateKeyFileApdu(key.number, static_cast<uint16_t>(size), security, proprietary));
}

// Creates the stored environment if there is to be one, then the private key's file.
ApduStatus createPrivateFiles(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                              GostKeyEnvironment environment, FileCleanup& cleanup) {
    // createGostKeyFile checks the curve again, but by then an old environment with this number
    // would have been deleted and a new one created.
    if (!isKnownCurve(curveId)) return status::kInvalidArgument;
    if (environment.stored) {
        // With fixed access the condition in key.access governs the key's file but not its
        // environment.
        const AccessCondition access = environment.fixedAccess ? access_by::kAnyPairUser : key.access;
        if (const auto failure = createKeyEnvironmentFile(card, key.number, access, kEnvironmentSize))
            return failure;
    }
    // Armed even when no environment was asked for, since an absent file counts as deleted. If the
    // creation above failed, nothing is armed and nothing is removed.
    cleanup.arm(deleteRootFileIfPresent);
    if (const auto failure = createGostKeyFile(card, key, KeyHalf::Private, curveId)) return failure;
    // The new list repeats the environment's deletion, as arm keeps nothing of the list before it.
    cleanup.arm(deleteRootFileIfPresent, deleteKeyFilePair);
    return status::kOk;
}

// For imports, where the public file stands alone. Arming here drops whatever the cleanup held
// before.
ApduStatus createPublicFile(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                            FileCleanup& cleanup) {
    if (const auto failure = createGostKeyFile(card, key, KeyHalf::Public, curveId)) return failure;
    cleanup.arm(deleteKeyFile);
    return status::kOk;
}

}  // namespace

ApduResult<Bytes> generateGostKeyPairOnToken(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                             GostKeyEnvironment environment) {
    FileCleanup cleanup{card, key.number};
    if (const auto failure = createPrivateFiles(card, key, curveId, environment, cleanup)) return failure;
    // Calls createGostKeyFile and not createPublicFile, which would replace the armed list with
    // the public file's deletion alone and leave the private file and environment behind if
    // generation failed.
    if (const auto failure = createGostKeyFile(card, key, KeyHalf::Public, curveId)) return failure;
    cleanup.arm(deleteRootFileIfPresent, deleteKeyFilePair, deleteKeyFile);
    return cleanup.finish(
        queryExactly(card, generateKeyPairCommand(key.number), qv_crypt_ec_public_key_size(curveId)));
}

ApduStatus importGostPrivateKey(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                GostKeyEnvironment environment, ByteView value) {
    FileCleanup cleanup{card, key.number};
    if (const auto failure = createPrivateFiles(card, key, curveId, environment, cleanup)) return failure;
    return cleanup.finish(writeReferenceData(card, ValueTag::Plain, value));
}

ApduStatus importGostPrivateKeyWithParams(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                          GostKeyEnvironment environment, ByteView value,
                                          const ValueParameters& parameters) {
    // Tested before the cleanup and the first command, so parameters that do not fit leave the
    // token as it was.
    if (!parameters.fit()) return status::kWrongData;
    FileCleanup cleanup{card, key.number};
    if (const auto failure = createPrivateFiles(card, key, curveId, environment, cleanup)) return failure;
    return cleanup.finish(writeProtectedValue(card, parameters, value));
}

ApduStatus importGostPublicKey(CardChannel& card, const NewTokenKey& key, uint32_t curveId, ByteView value) {
    FileCleanup cleanup{card, key.number};
    if (const auto failure = createPublicFile(card, key, curveId, cleanup)) return failure;
    return cleanup.finish(writeReferenceData(card, ValueTag::Plain, value));
}

ApduStatus importGostPublicKeyWithParams(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                         ByteView value, ByteView params40) {
    // Shorter parameters pass; what is too long is refused before a file exists.
    if (params40.size() > kParameter40Size) return status::kWrongData;
    FileCleanup cleanup{card, key.number};
    if (const auto failure = createPublicFile(card, key, curveId, cleanup)) return failure;
    return cleanup.finish(writeAuthenticatedValue(card, params40, value));
}

ApduResult<Bytes> readGostPublicKey(CardChannel& card, uint8_t number, bool is512) {
    if (const auto failure = selectTokenFile(card, TokenDirectory::PublicKeys, number)) return failure;
    // The length comes from the caller's is512 and not from the file: 128 bytes if set, otherwise
    // 64.
    return readBinary(card, 0, is512 ? kPublicKey512Size : kPublicKey256Size);
}

}  // namespace quorlet
