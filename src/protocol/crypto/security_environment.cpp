/*
 * Tells the token which key, mode and hash the next operation is to use. The functions gather
 * tagged objects in a ByteWriter and hand them to replaceEnvironment, which erases the old
 * environment and then sets the new one. A hash is chosen by a separate command after that, since
 * erasing later would drop it. The two CRISP functions call setEnvironment directly and so add to
 * what is already set.
 */
#include "protocol/crypto/security_environment.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "transport/card_channel.h"

namespace quorlet {
namespace {

constexpr uint8_t kUsageBothWays = 0xC0;
constexpr uint8_t kHmacAlgorithm = 0x01;

// The token wants an initial value even in a mode that has none.
constexpr uint8_t kPlaceholderIv[] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

ApduStatus setEnvironment(CardChannel& card, uint8_t purpose, uint8_t kind, const ByteWriter& objects) {
    return execute(card, {iso(IsoIns::ManageSecurityEnvironment, purpose, kind), objects.view()});
}

ApduStatus replaceEnvironment(CardChannel& card, uint8_t purpose, uint8_t kind, const ByteWriter& objects) {
    // If erasing fails, nothing new is set, so objects of the old environment cannot mix with
    // these.
    if (const auto failure = resetSecurityEnvironment(card)) return failure;
    return setEnvironment(card, purpose, kind, objects);
}

ApduStatus selectHash(CardChannel& card, HashParamset hash) {
    return ApduStatus{card.transmit(mseSetHashApdu(hash)).status};
}

Bytes secretKeyObjects(uint8_t key) {
    return ByteWriter{}.tlv(crt::kUsage, {kUsageBothWays}).tlv(crt::kKey, {key}).take();
}

Bytes modeObject(TokenCipherMode mode) {
    return wrapInTlv(crt::kCipherMode, Bytes{static_cast<uint8_t>(mode)});
}

// Cbc has no case here although the token knows it; it can be reached only through
// mseSetForCipher, which takes the token's mode directly.
std::optional<TokenCipherMode> tokenModeOf(uint32_t mode) {
    switch (mode) {
    case QV_CRYPT_MODE_ECB:
        return TokenCipherMode::Ecb;
    case QV_CRYPT_MODE_CTR:
        return TokenCipherMode::Ctr;
    case QV_CRYPT_MODE_CFB:
        return TokenCipherMode::Cfb;
    case QV_CRYPT_MODE_MGM:
        return TokenCipherMode::Mgm;
    default:
        return {};
    }
}

// The sizes of a key section and of a segment, in bits, between reserved bytes.
Bytes counterParameters(const qv_crypt_cipher_params& params) {
    constexpr size_t kReservedBefore = 4;
    constexpr size_t kReservedAfter = 10;
    constexpr uint32_t kBitsPerByte = 8;
    ByteWriter out;
    out.fill(kReservedBefore).u32be(params.section_size * kBitsPerByte);
    out.u16be(static_cast<uint16_t>(params.segment_size * kBitsPerByte)).fill(kReservedAfter);
    return out.take();
}

}  // namespace

ApduStatus resetSecurityEnvironment(CardChannel& card) {
    const ApduStatus erasing = execute(card, iso(IsoIns::ManageSecurityEnvironment, mse::kErase));
    // The token answers kFileNotFound when it has no environment, which is the state wanted here.
    return erasing == status::kFileNotFound ? status::kOk : erasing;
}

ApduStatus mseSetForKey(CardChannel& card, uint8_t key, const qv_crypt_cipher_params& params) {
    const auto mode = tokenModeOf(params.mode);
    // Checked before the first command, so that an unsupported mode leaves the present environment
    // as it was.
    if (!mode) return status::kInvalidArgument;

    ByteWriter objects;
    objects.bytes(secretKeyObjects(key)).bytes(modeObject(*mode));
    objects.tlv(crt::kInitialValue,
                params.iv_length != 0 ? ByteView{params.iv, params.iv_length} : kPlaceholderIv);
    // Section and segment sizes go out for CTR only; in the other modes they are ignored.
    if (mode == TokenCipherMode::Ctr) objects.tlv(crt::kCounterParameters, counterParameters(params));
    return replaceEnvironment(card, mse::kSetForBoth, crt::kConfidentiality, objects);
}

ApduStatus mseSetForCipher(CardChannel& card, uint8_t key, TokenCipherMode mode, TokenCipherUse use,
                           ByteView iv) {
    ByteWriter objects;
    objects.tlv(crt::kKey, {key}).tlv(crt::kUsage, {kUsageBothWays}).bytes(modeObject(mode));
    // Unlike mseSetForKey, this leaves the object out when there is no initial value and sends no
    // placeholder.
    if (!iv.empty()) objects.tlv(crt::kInitialValue, iv);
    // The same key and mode serve a MAC or a cipher depending on the template they are put in.
    const uint8_t kind = use == TokenCipherUse::Mac ? crt::kChecksum : crt::kConfidentiality;
    return replaceEnvironment(card, mse::kSetForBoth, kind, objects);
}

ApduStatus mseSetForPso(CardChannel& card, uint8_t key, bool forSigning, ByteView extra) {
    ByteWriter objects;
    objects.tlv(crt::kPrivateKey, {key});
    // The length is one plain byte, not BER, so `extra` may have at most 255 bytes; 128 is written
    // as 80 alone.
    if (!extra.empty()) objects.u8(crt::kRandom).u8(lowByte(extra.size())).bytes(extra);
    const uint8_t purpose = forSigning ? mse::kSetForComputation : mse::kSetForVerification;
    return replaceEnvironment(card, purpose, crt::kSignature, objects);
}

ApduStatus mseSetForVerification(CardChannel& card, uint8_t key) {
    return replaceEnvironment(card, mse::kSetForVerification, crt::kSignature,
                              ByteWriter{}.tlv(crt::kKey, {key}));
}

ApduStatus mseSetHashOnToken(CardChannel& card, HashParamset hash) {
    if (const auto failure = resetSecurityEnvironment(card)) return failure;
    return selectHash(card, hash);
}

ApduStatus mseSetMac(CardChannel& card, uint8_t key) {
    return replaceEnvironment(card, mse::kSetForBoth, crt::kChecksum,
                              ByteWriter{}.bytes(secretKeyObjects(key)));
}

ApduStatus mseSetMacWithAlgorithm(CardChannel& card, uint8_t key) {
    ByteWriter objects;
    // Differs from mseSetMac only in the mode object, which goes before the usage and the key.
    objects.bytes(modeObject(TokenCipherMode::Ecb)).bytes(secretKeyObjects(key));
    return replaceEnvironment(card, mse::kSetForBoth, crt::kChecksum, objects);
}

ApduStatus mseSetC1B4(CardChannel& card, uint8_t key, HashParamset hash) {
    ByteWriter objects;
    objects.bytes(secretKeyObjects(key)).tlv(crt::kAlgorithm, {kHmacAlgorithm});
    // The key has to be set first, because replaceEnvironment erases and would take a hash chosen
    // earlier with it. The hash is then added without erasing.
    if (const auto failure = replaceEnvironment(card, mse::kSetForBoth, crt::kChecksum, objects))
        return failure;
    return selectHash(card, hash);
}

ApduStatus crispMseSet(CardChannel& card, uint8_t context, uint8_t suite) {
    ByteWriter objects;
    objects.tlv(crt::kPrivateKey, {context}).tlv(crt::kAlgorithmParameter, {suite});
    // Sets the context and the suite without erasing first; crispMseSetKey names the context
    // alone.
    return setEnvironment(card, mse::kSetForBoth, crt::kConfidentiality, objects);
}

ApduStatus crispMseSetKey(CardChannel& card, uint8_t context) {
    return setEnvironment(card, mse::kSetForBoth, crt::kConfidentiality,
                          ByteWriter{}.tlv(crt::kPrivateKey, {context}));
}

}  // namespace quorlet
