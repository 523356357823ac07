/*
 * Opens a named mutex and a named shared memory block that must already exist, and finds the
 * session number of the caller's logon. Each open function gives null when Windows refuses the
 * object, and the returned object owns its handle. The two are independent: rewriting a block
 * takes no lock of its own, so callers that need exclusion do it inside whileHeld().
 */
#include "platform/shared_memory.h"

#include <windows.h>

#include "platform/windows/handle.h"
#include "platform/windows/wide_text.h"

namespace quorlet::platform {
namespace {

class WindowsMutex final : public NamedMutex {
public:
    explicit WindowsMutex(UniqueHandle mutex) : mutex_{std::move(mutex)} {}

    bool whileHeld(const std::function<bool()>& work) override {
        const DWORD waited = WaitForSingleObject(mutex_.get(), INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
        // An abandoned mutex now belongs to this thread too.
        const auto release = [](HANDLE mutex) { ReleaseMutex(mutex); };
        // Releases the mutex on every way out, also when `work` throws. It borrows the handle,
        // which mutex_ goes on owning.
        const std::unique_ptr<void, decltype(release)> held{mutex_.get(), release};
        // After an abandoned wait the previous owner may have left shared data half changed, so
        // `work` is skipped and the result is false. The mutex is still released, and the next
        // wait can succeed normally.
        return waited == WAIT_OBJECT_0 && work();
    }

private:
    UniqueHandle mutex_;
};

class WindowsBlock final : public SharedBlock {
public:
    explicit WindowsBlock(UniqueHandle mapping) : mapping_{std::move(mapping)} {}

    // The view exists only while `edit` runs, so the span must not be kept. False means that the
    // mapping failed and `edit` was not called.
    bool rewrite(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& edit) override {
        const auto unmap = [](void* view) { UnmapViewOfFile(view); };
        const std::unique_ptr<void, decltype(unmap)> view{
            MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, size), unmap};
        if (!view) return false;
        edit({static_cast<std::uint8_t*>(view.get()), size});
        return true;
    }

private:
    UniqueHandle mapping_;
};

}  // namespace

std::optional<std::uint32_t> logonSessionNumber() {
    HANDLE opened = nullptr;
    // A thread that impersonates a user has its own token, which takes precedence; otherwise the
    // process token is used. OpenAsSelf makes the access check use the process's identity, since
    // the impersonated one may lack the right to open the token.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, /*OpenAsSelf=*/TRUE, &opened) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) {
        return std::nullopt;
    }
    const UniqueHandle token{opened};
    DWORD session = 0;
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenSessionId, &session, sizeof session, &size))
        return std::nullopt;
    return session;
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name) {
    constexpr DWORD kAccess = 0x00100002;  // what the objects' creator grants
    UniqueHandle mutex{OpenMutexW(kAccess, /*bInheritHandle=*/TRUE, toWide(name).c_str())};
    return mutex ? std::make_unique<WindowsMutex>(std::move(mutex)) : nullptr;
}

std::unique_ptr<SharedBlock> SharedBlock::open(const std::string& name) {
    UniqueHandle mapping{
        OpenFileMappingW(FILE_MAP_ALL_ACCESS, /*bInheritHandle=*/FALSE, toWide(name).c_str())};
    return mapping ? std::make_unique<WindowsBlock>(std::move(mapping)) : nullptr;
}

}  // namespace quorlet::platform
