// The modes that tell about PINs and choose the PIN pair.
#include <algorithm>
#include <cstddef>

#include "protocol/pins/pin_commands.h"
#include "slots/info/token_info_cache.h"
#include "slots/management/mode_support.h"
#include "slots/management/slot_modes.h"
#include "slots/pins/pin_pairs.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// A token that will not tell has no PIN marked.
std::uint32_t readChangeMarks(Slot& slot) {
    return getTokenData62(slot.channel()).valueOr(0);
}

// Reads a PIN of the pair into the limits that token information falls back on.
PinInfo readIntoCache(Slot& slot, std::uint8_t reference, TokenInfoCache::Pin& cached) {
    const PinInfo pin = readPinInfo(slot, reference).orThrow();
    cached.maxTries = pin.maxTries;
    return pin;
}

// Fills in the counters of the pair that `info` names, and gives that pair.
template <typename PairInfo>
SlotProfile fillRetries(Slot& slot, PairInfo& info) {
    require(info.ulPairIndex <= kMaxPinPairIndex, CKR_ARGUMENTS_BAD);
    const SlotProfile pair{lowByte(info.ulPairIndex)};
    const PinInfo user = readIntoCache(slot, pair.userPinReference(), slot.infoCache().user);
    const PinInfo so = readIntoCache(slot, pair.soPinReference(), slot.infoCache().so);
    info.ulUserRetriesLeft = user.triesLeft;
    info.ulSoRetriesLeft = so.triesLeft;
    return pair;
}

}  // namespace

void challengeAuthObject(Slot& slot, CK_VENDOR_CHALLENGE& request) {
    require(request.object == kSoReference || request.object == kUserReference, CKR_ARGUMENTS_BAD);
    require(slot.features().knownLegacyModel, CKR_FUNCTION_NOT_SUPPORTED);
    const Bytes response =
        readAuthObjectState(slot.channel(), request.object, request.challenge).orThrow(CKR_DEVICE_ERROR);
    std::ranges::copy(response, request.response);
}

void getPinInfo(Slot& slot, CK_VENDOR_LOCAL_PIN_INFO& info) {
    require(isLocalReference(info.ulPinId), CKR_ARGUMENTS_BAD);
    const PinInfo pin = readPinInfo(slot, lowByte(info.ulPinId)).orThrow();
    info.ulMinLen = pin.minLength;
    info.ulMaxLen = pin.maxLength;
    info.ulRetryLimit = pin.maxTries;
    info.ulRetriesLeft = pin.triesLeft;
    info.flags = (pin.isDefault ? 0 : CKF_VENDOR_LOCAL_PIN_NOT_DEFAULT) |
                 (pin.statusBit6 ? CKF_VENDOR_LOCAL_PIN_STATUS_6 : 0) |
                 (pin.statusBit7 ? CKF_VENDOR_LOCAL_PIN_STATUS_7 : 0);
}

void checkPinExpiry(Slot& slot, const CK_USER_TYPE& user) {
    const std::uint8_t reference = referenceOfUserType(slot, user);
    require(!isMarkedForChange(readChangeMarks(slot), reference), CKR_PIN_EXPIRED);
}

void listPinPairs(Slot& slot, CK_VENDOR_PIN_PAIR_LIST& list) {
    returnInList(readPinPairList(slot), list.pIndices, list);
}

void selectPinPair(Slot& slot, const CK_ULONG& index) {
    slot.requireNoSessions();
    Bytes pairs = readPinPairList(slot);
    pairs.push_back(SlotProfile{}.index);
    require(std::ranges::count(pairs, index) != 0, CKR_ARGUMENTS_BAD);
    // The list comes from the token, and a pair beyond the last would have references that name no PIN.
    require(index <= kMaxPinPairIndex, CKR_DEVICE_ERROR);
    slot.setProfile({lowByte(index)});
}

void getPinPairInfo(Slot& slot, CK_VENDOR_PIN_PAIR_RETRIES& info) {
    fillRetries(slot, info);
}

void getPinPairInfoEx(Slot& slot, CK_VENDOR_PIN_PAIR_STATUS& info) {
    require(info.ulSize >= sizeof info, CKR_ARGUMENTS_BAD);
    const SlotProfile pair = fillRetries(slot, info);
    const std::uint32_t marks = readChangeMarks(slot);
    info.userPinMarked = isMarkedForChange(marks, pair.userPinReference());
    info.soPinMarked = isMarkedForChange(marks, pair.soPinReference());
    info.ulSize = sizeof info;
}

}  // namespace quorlet
