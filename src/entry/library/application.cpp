#include "entry/library/application.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/exceptions.h"
#include "core/process_random.h"
#include "core/scope_guard.h"
#include "objects/handle_registry.h"
#include "operations/keys/key_creation.h"
#include "platform/process.h"
#include "platform/system_random.h"

namespace quorlet {
namespace {

// No static object here has a destructor: the host's threads and exit handlers may call in at any
// point of its exit, and must find "not initialised" instead of a half-destroyed library.
constinit std::atomic<CApplication*> current{nullptr};
constinit std::atomic<std::uint32_t> currentGeneration{0};
constinit std::atomic<int> eventWaiters{0};
// Instances that can never be destroyed, kept reachable so that a host's leak checker stays quiet.
constinit CApplication* retired = nullptr;
constinit bool exitHandlerRegistered = false;

constexpr std::chrono::milliseconds kWaiterPollInterval{1};

[[noreturn]] void throwHostMemory() {
    throw HostMemoryException{};
}

int cryptoEntropySource(std::uint8_t* buffer, std::size_t length) {
    return platform::fillSystemRandom({buffer, length}) ? 0 : 1;
}

// The software cryptography's context outlives C_Finalize and is replaced by the next start-up. It is
// reached through a reference so that it has no static destructor either.
qv_crypt::ContextPtr& cryptContext() {
    static qv_crypt::ContextPtr& kept = *new qv_crypt::ContextPtr;
    return kept;
}

qv_crypt_ctx* renewCryptContext() {
    const qv_crypt_config config{.entropy = cryptoEntropySource};
    qv_crypt::ContextPtr context;
    require(qv_crypt_create(&config, qv_crypt::out(context)) == QV_CRYPT_OK, CKR_GENERAL_ERROR);
    cryptContext() = std::move(context);
    return cryptContext().get();
}

}  // namespace

CApplication::ProcessServices::ProcessServices(const Locking& locking) {
    std::shared_ptr<Mutex> registryLock = createMutex(locking);
    createProcessRandom();
    SetHandleRegistryLock(std::move(registryLock));
}

CApplication::ProcessServices::~ProcessServices() {
    SetHandleRegistryLock(nullptr);
    destroyProcessRandom();
}

CApplication::CApplication(const Locking& locking)
    : processServices_{locking},
      slots_{locking, {applicationLock_, liveHandles_, renewCryptContext(), checkNewObjectTemplate}},
      slotEvents_{createMutex(locking)},
      monitor_{slots_, slotEvents_} {}

CApplication* CApplication::instance() noexcept {
    return currentGeneration == platform::processGeneration() ? current.load() : nullptr;
}

void CApplication::initialize(const CK_C_INITIALIZE_ARGS* args) {
    platform::setModuleNewHandler(throwHostMemory);
    platform::pinModule();
    abandonInherited();
    exitHandlerRegistered = exitHandlerRegistered || std::atexit(onProcessExit) == 0;
    require(exitHandlerRegistered, CKR_GENERAL_ERROR);
    currentGeneration = platform::processGeneration();
    current = new CApplication{chooseLocking(args)};
}

void CApplication::finalize() noexcept {
    const std::unique_ptr<CApplication> application{current.exchange(nullptr)};
    if (!application) return;
    application->slotEvents_.close();
    // The waiters use a lock that may be the application's, and so must be gone before C_Finalize returns.
    // Closing the queue sends them on their way at once. This looks again after a short pause rather than
    // using an atomic wait, which the Windows build's standard library implements with a lost wake-up.
    while (eventWaiters != 0) std::this_thread::sleep_for(kWaiterPollInterval);
}

bool CApplication::abandonInherited() noexcept {
    if (current == nullptr || instance() != nullptr) return false;
    CApplication* inherited = current.exchange(nullptr);
    inherited->retire();
    eventWaiters = 0;
    return true;
}

// The instance may still be in use, and so may the context that it was made with: the next start-up must not
// free that.
void CApplication::retire() noexcept {
    retiredContext_ = std::move(cryptContext());
    nextRetired_ = std::exchange(retired, this);
}

CK_RV CApplication::waitForSlotEvent(bool dontBlock, CK_SLOT_ID& slot) {
    ++eventWaiters;
    const ScopeGuard leave{[] { --eventWaiters; }};
    CApplication* application = instance();
    return application ? application->slotEvents_.pop(dontBlock, slot) : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// The slots are not destroyed: that would talk to the card, and other threads may still be using them.
void CApplication::onProcessExit() noexcept {
    CApplication* application = instance();
    if (application == nullptr) return;
    current = nullptr;
    application->retire();
    if (platform::threadsRunDuringExit()) application->monitor_.stopOrDetach();
    application->slots_.forgetCredentials();
}

}  // namespace quorlet
