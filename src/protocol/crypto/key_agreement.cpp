/*
 * Derives a shared value from a private key on the token and a peer's public key. The token must
 * first be given an environment that names the key, the algorithm and any `ukm`; this is either
 * sent directly or written to a file and restored from it. Only then is the public key sent, and
 * the length of the answer is checked before the value is handed out. The steps share the token's
 * current file and environment, so no other command may come between them.
 */
#include "protocol/crypto/key_agreement.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/crypto/pso_stream.h"
#include "protocol/crypto/security_environment.h"
#include "protocol/keys/key_files.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

constexpr uint8_t kUsageKeyAgreement = 0x40;
constexpr uint8_t kEnvironmentTag = 0x7B;
constexpr uint8_t kEnvironmentNumberTag = 0x80;

// The token reads the lengths of a stored environment as single bytes, which BER lengths are up to here.
constexpr size_t kMaxStoredEnvironment = 127;

constexpr size_t kAgreedSizes[] = {32, 64, 128};

Bytes agreementObjects(const TokenKeyAgreement& agreement) {
    ByteWriter objects;
    objects.tlv(crt::kUsage, {kUsageKeyAgreement}).tlv(crt::kPrivateKey, {agreement.key});
    objects.tlv(crt::kAlgorithm, {agreement.algorithm});
    if (!agreement.ukm.empty()) {
        // The length is always one byte: 200 bytes of `ukm` get the length C8, where BER would
        // write 81 C8.
        objects.u8(crt::kInitialValue).u8(lowByte(agreement.ukm.size())).bytes(agreement.ukm);
    }
    return objects.take();
}

// Leaves the key's environment file as the current one. A GOST key came with its own, which must fit the
// environment exactly; an EC key gets one at its first agreement.
ApduStatus provideEnvironmentFile(CardChannel& card, const TokenKeyAgreement& agreement, uint8_t size) {
    if (const auto failure = selectTokenDirectory(card, TokenDirectory::Root)) return failure;
    // Reading the size also selects the file, which the later write depends on.
    const auto oldSize = selectAndReadFcp(card, agreement.key);
    if (agreement.exactLength) {
        if (oldSize.status() == status::kFileNotFound)
            return recreateSecretKeyFile(card, agreement.key, size);
    } else if (oldSize && *oldSize != size) {
        // A file of another size cannot hold the environment exactly, so it is replaced. With a
        // size of 40, a file of 40 bytes is kept and one of 48 is recreated.
        return recreateEnvironmentFile(card, agreement.key, size);
    }
    // Covers a file that can be kept and any failure not handled above: without `exactLength` a
    // missing file is reported, not created.
    return oldSize.status();
}

ApduStatus storeAndRestoreEnvironment(CardChannel& card, const TokenKeyAgreement& agreement) {
    ByteWriter contents;
    // The number stored here is the key's own and must match the one given to the restore command
    // below.
    contents.tlv(kEnvironmentNumberTag, {agreement.key}).tlv(crt::kKeyAgreement, agreementObjects(agreement));
    const Bytes environment = wrapInTlv(kEnvironmentTag, contents.view());
    // The limit counts the outer tag and length too. Checking before the first command means that
    // no file is replaced for an environment that cannot be stored, and it keeps the size within
    // one byte.
    if (environment.size() > kMaxStoredEnvironment) return status::kWrongData;

    if (const auto failure = provideEnvironmentFile(card, agreement, lowByte(environment.size())))
        return failure;
    if (const auto failure = writeReferenceData(card, ValueTag::Plain, environment)) return failure;
    // Writing the file does not activate it; the restore makes the stored objects the current
    // environment.
    return execute(card, iso(IsoIns::ManageSecurityEnvironment, mse::kRestore, agreement.key));
}

ApduStatus setAgreementEnvironment(CardChannel& card, const TokenKeyAgreement& agreement) {
    if (agreement.useStoredEnvironment) return storeAndRestoreEnvironment(card, agreement);
    const ApduHeader header =
        iso(IsoIns::ManageSecurityEnvironment, mse::kSetForComputation, crt::kKeyAgreement);
    return execute(card, {header, agreementObjects(agreement)});
}

bool isAgreedSize(const TokenKeyAgreement& agreement, size_t size) {
    // With `exactLength` a public key of 65 bytes calls for an answer of 65 bytes, a size that the
    // fixed list would reject.
    return agreement.exactLength ? size == agreement.publicKey.size()
                                 : std::ranges::count(kAgreedSizes, size) != 0;
}

}  // namespace

ApduResult<Bytes> agreeKeyOnToken(CardChannel& card, const TokenKeyAgreement& agreement) {
    // Built before the environment is touched, so a public key that is too long is refused without
    // changing anything on the token.
    const CommandApdu command{psoHeader(PsoMode::Decipher), agreement.publicKey, agreement.publicKey.size()};
    if (!command.fits()) return status::kWrongData;
    if (const auto failure = setAgreementEnvironment(card, agreement)) return failure;

    auto agreed = query(card, command);
    // A failed command passes through with its status; only a successful answer of the wrong size
    // throws, so that it is never used as key material.
    require(!agreed || isAgreedSize(agreement, agreed->size()), CKR_DEVICE_ERROR);
    return agreed;
}

}  // namespace quorlet
