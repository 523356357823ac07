// Creating authentication objects: PINs, the links between PINs, and authenticators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {

class CardChannel;

struct PinLimits {
    uint8_t minLength = 0;  // up to 31
    uint8_t maxTries = 0;   // up to 15
};

// Creates a PIN object without a value, which changeReferenceData then gives it.
ApduStatus createPinFile(CardChannel& card, uint8_t reference, uint16_t pinLength, PinLimits limits,
                         const SecurityAttributes& attributes);

struct LocalPinAccess {
    AccessCondition change;
    AccessCondition unblock;
    AccessCondition remove;
};

// Creates a local PIN and, unless `pin` is empty, sets it as changeReferenceData does.
ApduStatus createLocalPin(CardChannel& card, uint8_t reference, ByteView pin, PinLimits limits,
                          const LocalPinAccess& access, bool tagA6);

// How the members of a link combine.
enum class PinLinkKind : uint8_t { None = 0x00, All = 0x10, Any = 0x11 };

// Creates an object that stands for the PINs with the references `members`.
ApduStatus createPinFileWithValue(CardChannel& card, uint8_t number, const SecurityAttributes& attributes,
                                  PinLinkKind kind, ByteView members);

// Creates an authenticator with room for `capacity` templates (1 to 14) and `maxTries` (1 to 15), and writes
// its templates. An argument out of range gives kWrongParameters.
ApduStatus createProtectedFile(CardChannel& card, uint8_t reference, size_t capacity, uint8_t maxTries,
                               std::span<const ByteView> templates);

// Replaces the templates of the selected authenticator.
ApduStatus writeObjectValueTlv(CardChannel& card, std::span<const ByteView> templates);

}  // namespace quorlet
