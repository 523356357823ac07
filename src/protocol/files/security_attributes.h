// Who may do what with a file: access conditions and the 15 security-attribute bytes of CREATE FILE.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorlet {

// The references 1 and 2 are the two global PINs; local PINs and authenticators share the rest.
inline constexpr uint8_t kFirstLocalReference = 3;
inline constexpr uint8_t kLastLocalReference = 31;

constexpr bool isLocalReference(uint64_t reference) {
    return reference >= kFirstLocalReference && reference <= kLastLocalReference;
}

// In a condition, a reference with this bit names the link of that number, which stands for several PINs.
inline constexpr uint8_t kLinkBit = 0x80;

struct AccessCondition {
    uint8_t kind = 0;
    uint8_t value = 0;

    bool operator==(const AccessCondition&) const = default;
};

namespace access_by {
inline constexpr AccessCondition kAnyone{0x00, 0};
inline constexpr AccessCondition kSo{0x01, 0};
inline constexpr AccessCondition kUser{0x02, 0};
inline constexpr AccessCondition kAnyPairUser{0x04, 0x82};  // the user of whichever PIN pair
inline constexpr AccessCondition kNobody{0xFF, 0};

constexpr AccessCondition localPin(uint8_t reference) {
    return {0x04, reference};
}
constexpr AccessCondition soOrLocalPin(uint8_t reference) {
    return {0x05, reference};
}
constexpr AccessCondition userAndAuthenticator(uint8_t reference) {
    return {0x06, reference};
}
}  // namespace access_by

// A mask of the guarded operations, then the seven kinds and the seven values of their conditions.
using SecurityAttributes = std::array<uint8_t, 15>;
inline constexpr size_t kGuardedOperations = 7;

// The conditions of the operations that files have. One that is left out is not guarded at all.
struct AccessRules {
    std::optional<AccessCondition> read{};  // of a PIN: unblock it
    std::optional<AccessCondition> write{};
    std::optional<AccessCondition> use{};
    std::optional<AccessCondition> remove{};
};

constexpr SecurityAttributes encodeAccessRules(const AccessRules& rules) {
    const std::optional<AccessCondition> byOperation[kGuardedOperations] = {
        rules.read, rules.write, rules.use, {}, {}, {}, rules.remove};
    SecurityAttributes attributes{};
    for (size_t operation = 0; operation < kGuardedOperations; ++operation) {
        if (!byOperation[operation]) continue;
        attributes[0] |= static_cast<uint8_t>(1 << operation);
        attributes[1 + operation] = byOperation[operation]->kind;
        attributes[1 + kGuardedOperations + operation] = byOperation[operation]->value;
    }
    return attributes;
}

// The condition of a new key, from the user's PIN reference and what the key's template says: whether it is
// shared by all PIN pairs, and its authenticator if it names one. Throws ArgumentsBadException for an
// authenticator that is out of range or combined with a local PIN.
AccessCondition accessConditionForKey(uint8_t pinReference, bool sharedByPairs,
                                      std::optional<uint64_t> authenticator);

}  // namespace quorlet
