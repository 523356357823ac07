// All that the object storage needs to know of the slot whose token it works on.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "objects/allowed_mechanisms.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/device/device_features.h"
#include "storage/slot_profile.h"

namespace quorlet {

class CardChannel;

class TokenHost : public MechanismSupport {
public:
    virtual CardChannel& channel() = 0;
    virtual DeviceFeatures& features() = 0;
    virtual const DeviceFeatures& features() const = 0;
    virtual const SlotProfile& profile() const = 0;
    // False for the light models.
    virtual bool hasCryptography() const = 0;
    virtual std::uint8_t maxPinLength() const = 0;

    // These three answer from the slot's own records and send nothing.
    virtual bool isUserLoggedIn() const = 0;
    virtual bool isSoLoggedIn() const = 0;
    virtual bool isAuthenticated(std::uint16_t authenticator) const = 0;

    // Presents reference data to an authenticator; false when that fails.
    virtual bool authenticate(std::uint16_t authenticator, ByteView reference) = 0;
    virtual void forgetAuthentication(std::uint16_t authenticator) = 0;

    // Asks PC/SC whether the card is still there, and throws DeviceRemovedException if not.
    virtual void throwIfDeviceRemoved(std::uint32_t code) = 0;

    // Hands a command's outcome on, unless it suggests that the card is gone and that proves true.
    ApduStatus checked(ApduStatus outcome);
    template <typename T>
    ApduResult<T> checked(ApduResult<T> result) {
        checked(result.status());
        return result;
    }

protected:
    ~TokenHost() = default;
};

}  // namespace quorlet
