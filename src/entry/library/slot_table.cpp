#include "entry/library/slot_table.h"

#include <algorithm>
#include <mutex>

#include "transport/scard_context.h"

namespace quorlet {
namespace {

constexpr std::size_t kMinimumSlotCount = 15;

}  // namespace

SlotTable::SlotTable(const Locking& locking, const SlotServices& services) : services_{services} {
    ScardContext context;
    context.establish();
    std::vector<std::string> readers = listReaders(context).names;
    readers.resize(std::max(readers.size(), kMinimumSlotCount));
    for (std::string& reader : readers) {
        const auto id = static_cast<CK_SLOT_ID>(slots_.size());
        slots_.push_back(std::make_unique<Slot>(id, std::move(reader), createMutex(locking), services));
    }
}

Slot* SlotTable::getSlot(CK_SLOT_ID id) const noexcept {
    return id < slots_.size() ? slots_[id].get() : nullptr;
}

std::vector<CK_SLOT_ID> SlotTable::getSlotList(bool onlyWithToken) const {
    std::vector<CK_SLOT_ID> ids;
    for (const auto& slot : slots_) {
        const std::lock_guard lock{slot->mutex()};
        slot->ensureCardPresent();
        if (!onlyWithToken || slot->isTokenPresent()) ids.push_back(slot->id());
    }
    return ids;
}

std::optional<SessionSighting> SlotTable::findSession(CK_SESSION_HANDLE handle) const {
    const std::lock_guard lock{services_.applicationLock};
    for (const auto& slot : slots_) {
        if (const Session* session = slot->findSession(handle))
            return SessionSighting{slot.get(), session->identity()};
    }
    return std::nullopt;
}

void SlotTable::forgetCredentials() noexcept {
    for (const auto& slot : slots_) {
        if (const std::unique_lock lock{slot->mutex(), std::try_to_lock}) slot->auth().dropLoginState();
    }
}

std::string SlotTable::readerName(std::size_t slot) const {
    const std::lock_guard lock{slots_[slot]->mutex()};
    return slots_[slot]->readerName();
}

void SlotTable::setReaderName(std::size_t slot, const std::string& reader) {
    const std::lock_guard lock{slots_[slot]->mutex()};
    slots_[slot]->setReaderName(reader);
}

// Even when the news comes late, after a card inserted since has sessions: the application hears of both
// changes and must open its sessions again, as after any removal.
void SlotTable::onCardRemoved(std::size_t slot) {
    const std::lock_guard lock{slots_[slot]->mutex()};
    slots_[slot]->closeAllSessions();
}

// The handles go first, or one that a slot opens on its new context would be struck off with them.
void SlotTable::onServiceRestarted() {
    services_.liveCardHandles.clear();
    for (const auto& slot : slots_) {
        const std::lock_guard lock{slot->mutex()};
        slot->reestablishContext();
    }
}

}  // namespace quorlet
