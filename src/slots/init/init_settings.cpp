/*
 * Turns the caller's raw structures into settings that the rest of the initialisation can use
 * without checking again. Global PINs and those of additional pairs are both read into a
 * RequestedPin, tested by fits and only then narrowed by accepted. Bad global settings throw,
 * while bad pairs make validatePinPairParams return false.
 */
#include "slots/init/init_settings.h"

#include <bitset>
#include <cstddef>
#include <cstring>

#include "core/caller_memory.h"
#include "slots/info/pin_info.h"
#include "slots/pins/pin_pairs.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

constexpr CK_ULONG kFewestUserTries = 1;
constexpr CK_ULONG kFewestSoTries = 3;
constexpr CK_ULONG kMostTries = 10;
constexpr CK_ULONG kLargestMinLength = 31;  // a PIN object has five bits for it

constexpr bool within(CK_ULONG value, CK_ULONG low, CK_ULONG high) {
    return value >= low && value <= high;
}

// The numbers stay as wide as the caller gave them until they are checked. A limit of 266 tries is
// refused, though its low byte alone would pass as 10.
struct RequestedPin {
    const CK_UTF8CHAR* value;
    CK_ULONG length;
    CK_ULONG minLength;
    CK_ULONG maxTries;

    bool fits(const Slot& slot, CK_ULONG fewestTries) const {
        const CK_ULONG floor = pinLengthFloor(slot.features());
        return value != nullptr && within(length, floor, slot.maxPinLength()) &&
               within(minLength, floor, kLargestMinLength) && within(maxTries, fewestTries, kMostTries);
    }
    // Call it only after fits: with at most 31 and 10, the low bytes hold the whole numbers.
    NewPin accepted() const { return {{value, length}, {lowByte(minLength), lowByte(maxTries)}}; }
};

template <typename Params>
RequestedPin userPinOf(const Params& params) {
    return {params.pUserPin, params.ulUserPinLen, params.ulMinUserPinLen, params.ulUserRetryLimit};
}

template <typename Params>
RequestedPin soPinOf(const Params& params) {
    return {params.pSoPin, params.ulSoPinLen, params.ulMinSoPinLen, params.ulSoRetryLimit};
}

// A global PIN must also satisfy its own minimum: a length of 8 with a minimum of 12 is refused,
// even where both are in range.
NewPin acceptGlobalPin(const Slot& slot, const RequestedPin& pin, CK_ULONG fewestTries) {
    require(pin.fits(slot, fewestTries) && pin.minLength <= pin.length, CKR_ARGUMENTS_BAD);
    return pin.accepted();
}

// The shorter form ends before the secure-messaging mode, which then is the default.
ExtendedInitParams copyOfParams(const ExtendedInitParams* params) {
    const CK_ULONG size = required(params).ulSize;
    require(size == sizeof *params || size == offsetof(ExtendedInitParams, ulSmMode), CKR_ARGUMENTS_BAD);
    // The default is set before the copy, so the longer form overwrites it and the shorter one
    // leaves it standing.
    ExtendedInitParams copy{.ulSmMode = CKV_VENDOR_SM_DEFAULT};
    std::memcpy(&copy, params, size);
    return copy;
}

}  // namespace

InitSettings readInitSettings(const Slot& slot, const ExtendedInitParams* callerParams) {
    const ExtendedInitParams params = copyOfParams(callerParams);
    // A range and not a mask test: zero, with no right to change the PIN at all, lies below the
    // lowest flag and is refused.
    require(within(params.userPinChangeRights, CKF_VENDOR_SO_CHANGES_USER_PIN,
                   CKF_VENDOR_SO_CHANGES_USER_PIN | CKF_VENDOR_USER_CHANGES_USER_PIN),
            CKR_ARGUMENTS_BAD);
    // Besides the default, a token accepts just the mode that states what it can do: enabled with
    // the option flag, unsupported without it.
    const CK_ULONG ownMode = slot.features().optionFlag ? CKV_VENDOR_SM_ENABLED : CKV_VENDOR_SM_UNSUPPORTED;
    require(params.ulSmMode == CKV_VENDOR_SM_DEFAULT || params.ulSmMode == ownMode, CKR_ARGUMENTS_BAD);

    return {
        .repair = params.ulRepair != 0,
        .so = acceptGlobalPin(slot, soPinOf(params), kFewestSoTries),
        .user = acceptGlobalPin(slot, userPinOf(params), kFewestUserTries),
        .userPinChange = {lowByte(params.userPinChangeRights), 0},  // the flags are the token's own kinds
        .secureMessagingMode = lowByte(params.ulSmMode),
        .label = params.pLabel ? ByteView{params.pLabel, params.ulLabelLen} : ByteView{},
    };
}

// Each key type needs its own feature, so a type outside these three is refused on every token.
void checkAuthenticationKey(const Slot& slot, const AuthenticationKey& key) {
    const DeviceFeatures& token = slot.features();
    require((key.type == CKK_GOST28147 && token.gost28147) || (key.type == CKK_MAGMA && token.magma) ||
                (key.type == CKK_KUZNYECHIK && token.kuznyechik),
            CKR_ARGUMENTS_BAD);
}

// An empty list passes. The range test comes before the bitset is read and keeps the subscript
// inside it; bit 0 stays unused because the pairs count from 1. The same index given twice fails
// at the second.
bool validatePinPairParams(const Slot& slot, std::span<const PinPairParams> pairs) {
    std::bitset<kMaxPinPairIndex + 1> taken;
    for (const PinPairParams& pair : pairs) {
        if (!within(pair.ulPairIndex, 1, kMaxPinPairIndex) || taken[pair.ulPairIndex]) return false;
        if (!userPinOf(pair).fits(slot, kFewestUserTries) || !soPinOf(pair).fits(slot, kFewestSoTries)) {
            return false;
        }
        taken[pair.ulPairIndex] = true;
    }
    return true;
}

// The index and limits are narrowed without a check, which is why the entry must have been
// validated.
PinPairRecord::PinPairRecord(const PinPairParams& params)
    : profile{lowByte(params.ulPairIndex)},
      user{userPinOf(params).accepted()},
      so{soPinOf(params).accepted()} {}

}  // namespace quorlet
