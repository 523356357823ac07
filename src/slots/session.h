// One PKCS#11 session: its slot, whether it may write, and the operation that it is running.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <memory>

#include "core/noncopyable.h"
#include "core/operation.h"
#include "core/process_random.h"
#include "objects/access_rules.h"

namespace quorlet {

class Slot;

// Owned by its slot and used under the slot's lock. Handle, identity and slot never change, so the
// look-up across slots may read them under the application lock alone.
class Session : Noncopyable {
public:
    Session(Slot& slot, bool readOnly);
    ~Session();

    Slot& slot() const noexcept { return slot_; }
    CK_SESSION_HANDLE handle() const noexcept { return handle_; }
    // Tells this session from a later one that was given the same handle.
    const Uuid& identity() const noexcept { return identity_; }
    bool isReadOnly() const noexcept { return readOnly_; }

    // A snapshot of the rights that the session has now.
    SessionAccess getAccess() const;
    CK_SESSION_INFO getInfo() const noexcept;
    // The status word or PC/SC result that getInfo reports as ulDeviceError.
    void setLastStatus(std::uint32_t status) noexcept { lastStatus_ = status; }

    // When nobody is logged in any more, lets go of the private objects that an earlier login loaded.
    void dropObjectsOfEndedLogin();

    // Null when none is active.
    Operation* operation() const noexcept { return operation_.get(); }
    // Null when none is active or it is of another family.
    template <typename Family>
    Family* operationAs() const noexcept {
        return dynamic_cast<Family*>(operation());
    }
    void setOperation(std::unique_ptr<Operation> operation) noexcept { operation_ = std::move(operation); }
    void clearOperation() noexcept { operation_.reset(); }

private:
    Slot& slot_;
    const bool readOnly_;
    const Uuid identity_ = generateUuid();
    const std::uint32_t handle_;
    std::uint32_t lastStatus_ = 0;
    std::unique_ptr<Operation> operation_;
};

}  // namespace quorlet
