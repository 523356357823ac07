// All slots of one initialisation. A slot's ID is its position, and the set never changes.
#pragma once

#include <quorlet/pkcs11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/process_random.h"
#include "slots/slot.h"
#include "transport/reader_monitor.h"

namespace quorlet {

// A session as it was seen without its slot's lock: by the time that is taken, it may be gone.
struct SessionSighting {
    Slot* slot;
    Uuid identity;
};

class SlotTable final : public MonitoredSlots, Noncopyable {
public:
    // One slot for each reader there is now, and spare ones for those plugged in later.
    SlotTable(const Locking& locking, const SlotServices& services);

    // Null for an ID out of range.
    Slot* getSlot(CK_SLOT_ID id) const noexcept;
    std::vector<CK_SLOT_ID> getSlotList(bool onlyWithToken) const;
    std::optional<SessionSighting> findSession(CK_SESSION_HANDLE handle) const;

    // For the end of the process: wipes the PIN copies of every slot that no other thread is using.
    void forgetCredentials() noexcept;

    std::size_t size() const override { return slots_.size(); }
    std::string readerName(std::size_t slot) const override;
    void setReaderName(std::size_t slot, const std::string& reader) override;
    void onCardRemoved(std::size_t slot) override;
    void onServiceRestarted() override;

private:
    const SlotServices services_;
    std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace quorlet
