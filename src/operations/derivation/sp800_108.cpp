// The counter-mode KDF of NIST SP 800-108 over AES-CMAC.
#include <bit>
#include <climits>
#include <functional>
#include <optional>

#include "core/byte_writer.h"
#include "objects/key_types.h"
#include "operations/base/environment_lease.h"
#include "operations/derivation/derivation.h"
#include "operations/keys/template_rules.h"
#include "operations/primitives/aes.h"
#include "protocol/crypto/pso_stream.h"
#include "protocol/crypto/security_environment.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// Far beyond any use; it keeps a caller's stray number from sizing a buffer.
constexpr size_t kMaxFieldBits = 2048;

// These pass from the base key to the derived one, but only where the caller's template leaves
// them out.
constexpr CK_ATTRIBUTE_TYPE kInheritedFlags[] = {CKA_SENSITIVE, CKA_ALWAYS_SENSITIVE, CKA_EXTRACTABLE,
                                                 CKA_NEVER_EXTRACTABLE};

// Rounds up to whole bytes: 12 bits take 2 bytes, 16 bits also 2, and 0 bits none.
constexpr size_t bytesFor(size_t bits) {
    return (bits + CHAR_BIT - 1) / CHAR_BIT;
}

// A number in the PRF's input. It takes whole bytes.
struct NumberField {
    size_t bits;
    bool littleEndian;

    // The value is laid out as eight little-endian bytes, then cut or padded with zeros at its
    // high end, and only then reversed for big-endian. With 16 bits, 3 becomes 03 00, or 00 03
    // reversed. A value too wide would lose its high bytes silently, so callers check the width
    // first.
    Bytes encode(uint64_t value) const {
        Bytes field = ByteWriter{}.u64le(value).take();
        field.resize(bytesFor(bits));
        return littleEndian ? field : reversed(field);
    }
};

// The counter comes first and the length last, wherever the caller lists them: derived keys depend on it.
struct PrfInput {
    std::optional<NumberField> counter;
    // The caller's byte arrays, joined in the order in which they are listed.
    Bytes fixedData;
    std::optional<NumberField> keyLength;
};

template <typename Format>
NumberField readField(const CK_PRF_DATA_PARAM& item) {
    const auto format =
        callerValue<Format>(parameterBytes(item.pValue, item.ulValueLen), CKR_MECHANISM_PARAM_INVALID);
    requireValidParameter(format.ulWidthInBits <= kMaxFieldBits);
    return {format.ulWidthInBits, format.bLittleEndian != CK_FALSE};
}

PrfInput readPrfInput(const CK_SP800_108_KDF_PARAMS& parameters) {
    requireValidParameter(parameters.prfType == CKM_AES_CMAC && parameters.ulAdditionalDerivedKeys == 0 &&
                          parameters.pAdditionalDerivedKeys == nullptr);
    PrfInput input;
    for (const CK_PRF_DATA_PARAM& item :
         callerArray(parameters.pDataParams, parameters.ulNumberOfDataParams, CKR_MECHANISM_PARAM_INVALID)) {
        requireValidParameter(item.type != CK_SP800_108_OPTIONAL_COUNTER);
        if (item.type == CK_SP800_108_ITERATION_VARIABLE && !input.counter) {
            input.counter = readField<CK_SP800_108_COUNTER_FORMAT>(item);
        } else if (item.type == CK_SP800_108_DKM_LENGTH && !input.keyLength) {
            input.keyLength = readField<CK_SP800_108_DKM_LENGTH_FORMAT>(item);
        } else if (item.type == CK_SP800_108_BYTE_ARRAY) {
            append(input.fixedData, parameterBytes(item.pValue, item.ulValueLen));
        }
    }
    // Without a counter each block would have the same PRF input, and the output would repeat
    // itself.
    requireValidParameter(input.counter.has_value());
    return input;
}

using Prf = std::function<Bytes(ByteView)>;

Bytes sp800108CounterKdf(const PrfInput& input, size_t length, const Prf& prf) {
    // Rounds up to whole CMAC blocks: 40 bytes need 3 blocks, 32 bytes need 2.
    const size_t blocks = (length + kAesBlockSize - 1) / kAesBlockSize;
    // The highest counter must fit its field, or it would wrap and repeat an earlier block. Three
    // blocks need a width of at least 2 bits, and a width of zero fails for any non-empty key.
    requireValidParameter(std::cmp_less_equal(std::bit_width(blocks), input.counter->bits));
    // The length is counted in bits, so 32 bytes are encoded as 256. It is the same in every
    // block, and empty if the caller listed no length.
    const Bytes lengthField = input.keyLength ? input.keyLength->encode(length * CHAR_BIT) : Bytes{};
    Bytes value;
    for (size_t counter = 1; counter <= blocks; ++counter) {
        append(value, prf(concat({input.counter->encode(counter), input.fixedData, lengthField})));
    }
    // The last block may be longer than needed: of the 48 bytes made for a 40-byte key, the last 8
    // are dropped.
    return toBytes(ByteView{value}.first(length));
}

Bytes deriveInSoftware(KeyView& key, const PrfInput& input, size_t length) {
    const Bytes value = key.value(CKR_KEY_HANDLE_INVALID);
    return sp800108CounterKdf(input, length, [&](ByteView data) { return cmacAes256(value, data); });
}

Bytes deriveWithTokenKey(KeyView& key, const PrfInput& input, size_t length) {
    requireConsistent(key.slot().features().isMechanismSupported(CKM_AES_CMAC));
    const uint8_t reference = lowByte(tokenKeyObjectId(key.object(), CKR_GENERAL_ERROR));
    CardChannel& card = takeEnvironment(key.slot());
    // The key is set once and serves every block, so nothing else may change the card's
    // environment while the loop runs.
    throwIfFailed(mseSetForCipher(card, reference, TokenCipherMode::Ecb, TokenCipherUse::Mac));
    return sp800108CounterKdf(input, length, [&](ByteView data) {
        Bytes mac = PsoStream{card, PsoMode::ComputeChecksum}.updateWithOutput(data, kAesBlockSize).orThrow();
        // The block count relies on full blocks. A shorter answer would leave fewer bytes than the
        // final cut takes.
        require(mac.size() == kAesBlockSize, CKR_DEVICE_ERROR);
        return mac;
    });
}

}  // namespace

Object& DeriveSp800_108_CounterKdf(Derivation& derivation) {
    const auto parameters = derivation.parameterAs<CK_SP800_108_KDF_PARAMS>();
    const CK_KEY_TYPE type = derivation.newKeyType();
    requireConsistent(type == CKK_AES || type == CKK_GENERIC_SECRET);
    const PrfInput input = readPrfInput(parameters);
    const size_t length = requiredAttribute<CKA_VALUE_LEN>(derivation.key);
    requireConsistent(isValidSecretLength(type, length));
    // The field must hold the length in bits, or encode would cut it. For 32 bytes the number is
    // 256, which needs 9 bits and so 2 bytes. The field must then be at least 16 bits wide, and 12
    // is refused.
    requireConsistent(!input.keyLength ||
                      input.keyLength->bits >= CHAR_BIT * bytesFor(std::bit_width(length * CHAR_BIT)));

    KeyView& baseKey = derivation.baseKey;
    for (const CK_ATTRIBUTE_TYPE flag : kInheritedFlags) {
        derivation.key.setIfAbsent(BaseAttribute::fromBool(flag, baseKey.attributes().isTrue(flag)));
    }
    derivation.requireSessionKey();
    // Both functions have the same signature and feed the same KDF; they differ only in where the
    // CMAC is computed.
    const auto derive = baseKey.isOnToken() ? deriveWithTokenKey : deriveInSoftware;
    return derivation.makeSessionKey(derive(baseKey, input, length));
}

}  // namespace quorlet
