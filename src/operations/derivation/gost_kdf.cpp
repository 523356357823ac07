// KDF_TREE (R 50.1.113-2016) and KDF_256, which is its case of a single block.
#include <bit>
#include <climits>

#include "core/byte_writer.h"
#include "objects/key_types.h"
#include "operations/derivation/derivation.h"
#include "operations/keys/gost_rules.h"
#include "operations/keys/template_rules.h"
#include "operations/primitives/gost.h"
#include "operations/signature/data_processors.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr size_t kBlockSize = 32;
constexpr CK_ULONG kMaxCounterBytes = 4;

// The parameter of KDF_256 is the whole message of its HMAC: the counter, the data, and the length in bits.
constexpr uint8_t kKdf256Counter[] = {0x01};
// 256 with the high byte first: the bits of one 32-byte block.
constexpr uint8_t kKdf256Length[] = {0x01, 0x00};

// Builds the tree block by block with the HMAC processor, for a base key whose value stays on the
// token.
Bytes kdfTreeOverHmacProcessor(KeyView& key, const KdfTreeRequest& request, size_t length) {
    const uint64_t bits = request.outputLength * CHAR_BIT;
    // The length takes as few whole bytes as hold it: 64 bytes are 512 bits, which need 10 binary
    // digits and so 2 bytes.
    const auto bitsSize = static_cast<size_t>((std::bit_width(bits) + CHAR_BIT - 1) / CHAR_BIT);
    const auto skipped = static_cast<size_t>(request.offset % kBlockSize);

    Bytes blocks;
    // Counters start at 1, and blocks wholly before the offset are not computed. With offset 40
    // and length 32, skipped is 8 and the counter starts at 2; blocks 2 and 3 give 64 bytes, of
    // which bytes 8 to 39 are returned.
    for (uint64_t counter = request.offset / kBlockSize + 1; blocks.size() < skipped + length; ++counter) {
        ByteWriter message;
        message.bigEndian(counter, request.counterBytes).bytes(request.data).bigEndian(bits, bitsSize);
        // Each block is an HMAC of its own, so each gets a new processor.
        const ProcessorPtr hmac = createMacProcessor(Pkcs11Mechanism{CKM_GOSTR3411_12_256_HMAC}, key);
        hmac->update(message.view());
        append(blocks, hmac->finish());
    }
    return toBytes(ByteView{blocks}.subspan(skipped, length));
}

Object& deriveToSession(Derivation& derivation, const KdfTreeRequest& request, size_t length) {
    KeyView& baseKey = derivation.baseKey;
    // The place of the base key decides the way: a token key is used through the HMAC processor,
    // while the value of any other key is read and handed to the library.
    return derivation.makeSessionKey(
        baseKey.isOnToken()
            ? kdfTreeOverHmacProcessor(baseKey, request, length)
            : kdfTreeInSoftware(derivation.slot(), baseKey.value(CKR_FUNCTION_FAILED), request, length));
}

Object& DeriveKdfTreeToSession(Derivation& derivation, const KdfTreeRequest& request, size_t length) {
    KeyView& baseKey = derivation.baseKey;
    // The length is checked only for a key whose value can be read here; for a token key the first
    // condition already settles it.
    require(baseKey.isOnToken() || baseKey.value(CKR_FUNCTION_FAILED).size() == QV_CRYPT_KEY_SIZE,
            CKR_KEY_SIZE_RANGE);
    return deriveToSession(derivation, request, length);
}

// The request is taken by value because the id of the base key is filled in here.
Object& DeriveKdfTreeOnToken(Derivation& derivation, KdfTreeRequest request) {
    Slot& slot = derivation.slot();
    requireConsistent(derivation.baseKey.isOnToken() &&
                      slot.features().hasKeyOperation(key_operation::kHmacAndKdf));
    const KeyFilePlace place = derivation.reserveTokenKey();
    request.baseKey = tokenKeyObjectId(derivation.baseKey.object());
    requireConsistent(tokenHasGostCipher(slot.features(), derivation.newKeyType()));
    // Needs the reserved place and the finished template, so the sensitivity defaults must be set
    // before this function is called.
    const NewSecretKey file = describeSecretKeyFile(slot, derivation.key, place);
    return storeNewKeyObject(derivation.session, FullTemplate{derivation.key}, place, [&] {
        throwIfFailed(slot.checked(writeDerivedKey(slot.channel(), file, request)), CKR_DEVICE_ERROR);
    });
}

void checkTreeParameters(const CK_KDF_TREE_GOST_PARAMS& tree, size_t keyLength) {
    requireValidParameter(tree.ulLabelLength != 0 && tree.ulSeedLength != 0);
    requireValidParameter(tree.ulR != 0 && tree.ulR <= kMaxCounterBytes);
    // The range of ulR has to be checked first, as it sets the shift. One counter byte allows 255
    // blocks, or 8160 bytes; four need the 64-bit operand, since the shift is then 32.
    const uint64_t maxBlocks = (uint64_t{1} << (CHAR_BIT * tree.ulR)) - 1;
    requireValidParameter(tree.ulL <= kBlockSize * maxBlocks);
    // The offset is compared first so that the subtraction cannot wrap. With ulL 64 and a 32-byte
    // key, offset 32 passes and offset 40 does not.
    requireValidParameter(tree.ulOffset <= tree.ulL && keyLength <= tree.ulL - tree.ulOffset);
}

}  // namespace

// The length returned may be smaller than request.outputLength, which is the size of the whole
// output that the offset counts into.
Bytes kdfTreeInSoftware(const Slot& slot, ByteView key, const KdfTreeRequest& request, size_t length) {
    Bytes value(length);
    requireSuccess(qv_crypt_kdf_tree(slot.services().cryptContext, key.data(), key.size(),
                                     request.data.data(), request.data.size(), request.counterBytes,
                                     request.outputLength, request.offset, value.size(), value.data()));
    return value;
}

Object& DeriveKdf256(Derivation& derivation) {
    derivation.requireSessionKey();
    requireConsistent(derivation.newKeyType() == derivation.baseKey.keyType());
    const ByteView message = derivation.parameter();
    constexpr size_t kFraming = sizeof kKdf256Counter + sizeof kKdf256Length;
    // The size is tested first, since last() needs at least two bytes. At least one byte of data
    // must remain: a 20-byte message holds 17.
    requireValidParameter(message.size() > kFraming && startsWith(message, kKdf256Counter) &&
                          equalBytes(message.last(sizeof kKdf256Length), kKdf256Length));

    derivation.addSensitivityDefaults();
    const ByteView data = message.subspan(sizeof kKdf256Counter, message.size() - kFraming);
    // The frame is cut off here because the derivation adds it again: one counter byte of 01, and
    // 32 bytes as the bit length 01 00.
    return deriveToSession(derivation, {.counterBytes = 1, .outputLength = kBlockSize, .data = data},
                           kBlockSize);
}

Object& DeriveKdfTree(Derivation& derivation) {
    const CK_KEY_TYPE baseType = derivation.baseKey.keyType();
    const CK_KEY_TYPE type = derivation.newKeyType();
    // The new key has the base key's type or its twin type; where there is no twin, the empty
    // optional equals no type.
    requireConsistent(type == baseType || type == twinKeyTypeOf(baseType));
    const size_t length = keyLengthForKeyType(type, CKR_TEMPLATE_INCONSISTENT);
    const auto tree = derivation.parameterAs<CK_KDF_TREE_GOST_PARAMS>();
    checkTreeParameters(tree, length);

    ByteWriter data;
    // The zero byte separates the label from the seed.
    data.bytes(parameterBytes(tree.pLabel, tree.ulLabelLength)).u8(0);
    data.bytes(parameterBytes(tree.pSeed, tree.ulSeedLength));
    // The request only views the bytes in data, which must therefore live until the derivation is
    // done. The counter size fits in a byte, as it was checked to be 1 to 4.
    const KdfTreeRequest request{.counterBytes = lowByte(tree.ulR),
                                 .outputLength = tree.ulL,
                                 .offset = tree.ulOffset,
                                 .data = data.view()};
    derivation.addSensitivityDefaults();
    return derivation.key.isTrue(CKA_TOKEN) ? DeriveKdfTreeOnToken(derivation, request)
                                            : DeriveKdfTreeToSession(derivation, request, length);
}

}  // namespace quorlet
