#include "storage/token_host.h"

#include <chrono>

#include "platform/clock.h"

namespace quorlet {
namespace {

// A reader's driver reports its general failure before the service has noticed that the token is gone.
constexpr std::chrono::milliseconds kRemovalNoticeDelay{500};

}  // namespace

ApduStatus TokenHost::checked(ApduStatus outcome) {
    if (platform::pcsc::suggestsCardGone(outcome)) {
        if (outcome == platform::pcsc::kGeneralFailure) platform::sleepFor(kRemovalNoticeDelay);
        throwIfDeviceRemoved(outcome);
    }
    return outcome;
}

}  // namespace quorlet
