/*
 * Shortens the long sleeps of chosen modules to one millisecond and records how long they would
 * have been. On Windows the module's import entries for Sleep are overwritten; elsewhere this
 * program defines nanosleep itself and looks at who called it. Both routes end in `shorten`, which
 * logs the pause and runs the current action. The log, the action and the module list are shared
 * between threads under one mutex.
 */
#include "support/pauses.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <mutex>
#include <utility>

namespace quorlet::test {
namespace {

using std::chrono::milliseconds;

// Not nothing, or a module that polls would spin.
constexpr milliseconds kShortPause{1};

struct Pauses {
    std::mutex mutex;
    std::vector<milliseconds> skipped;
    std::function<void(milliseconds)> action;
    std::vector<const void*> modules;
};

Pauses& pauses() {
    // Never destroyed: the module may pause in its exit handler.
    static Pauses* const instance = new Pauses;
    return *instance;
}

// A pause of 250 ms is logged, given to the action as 250 ms and returned as 1 ms. A pause of 1 ms
// or less passes through unlogged.
milliseconds shorten(milliseconds pause) {
    if (pause <= kShortPause) return pause;
    std::unique_lock lock{pauses().mutex};
    pauses().skipped.push_back(pause);
    // The action is copied and the lock released before it runs, so it may itself call takePauses
    // or duringPauses without deadlock. A pause under way keeps its copy even after the action is
    // replaced, so whatever the action refers to must live that long.
    const auto action = pauses().action;
    lock.unlock();
    if (action) action(pause);
    return kShortPause;
}

const void* addressIn(const BuiltModule& module) {
    return module.library().findSymbol("C_GetFunctionList");
}

}  // namespace

std::vector<milliseconds> takePauses() {
    const std::lock_guard lock{pauses().mutex};
    return std::exchange(pauses().skipped, {});
}

void duringPauses(std::function<void(milliseconds)> action) {
    const std::lock_guard lock{pauses().mutex};
    pauses().action = std::move(action);
}

#ifdef _WIN32

namespace {

void WINAPI shortSleep(DWORD duration) {
    Sleep(static_cast<DWORD>(shorten(milliseconds{duration}).count()));
}

void replaceImport(IMAGE_THUNK_DATA& entry) {
    DWORD protection = 0;
    // Import tables are usually read-only, so the page is made writable for the store and then
    // given back its former protection.
    VirtualProtect(&entry, sizeof entry, PAGE_READWRITE, &protection);
    entry.u1.Function = reinterpret_cast<ULONG_PTR>(&shortSleep);
    VirtualProtect(&entry, sizeof entry, protection, &protection);
}

}  // namespace

// Points the module's import of Sleep here.
void skipPausesOf(const BuiltModule& module) {
    // The allocation that holds an exported function starts at the module's image base, from which
    // the PE headers and import table are reached.
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(addressIn(module), &region, sizeof region);
    auto* const base = static_cast<BYTE*>(region.AllocationBase);
    const auto* headers =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    const auto sleep =
        reinterpret_cast<ULONG_PTR>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "Sleep"));

    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); dll->Name != 0; ++dll) {
        for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
             entry->u1.Function != 0; ++entry) {
            // The loader has already filled these entries with addresses, so they are compared by
            // address, not by name. A second call for the same module finds nothing left to
            // replace.
            if (entry->u1.Function == sleep) replaceImport(*entry);
        }
    }
}

#else

namespace {

const void* libraryAt(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

bool isInModule(const void* address) {
    const void* library = libraryAt(address);
    const std::lock_guard lock{pauses().mutex};
    return std::ranges::count(pauses().modules, library) != 0;
}

}  // namespace

void skipPausesOf(const BuiltModule& module) {
    // isInModule takes the same non-recursive mutex, so it has to finish before the lock below.
    if (isInModule(addressIn(module))) return;
    const void* library = libraryAt(addressIn(module));
    const std::lock_guard lock{pauses().mutex};
    pauses().modules.push_back(library);
}

// The program's own definition comes before the C library's for everything that it loads.
extern "C" [[gnu::visibility("default")]] int nanosleep(const timespec* duration, timespec* left) {
    // Finds the next definition, the C library's. Calling nanosleep by name would come straight
    // back here.
    static const auto next =
        reinterpret_cast<int (*)(const timespec*, timespec*)>(dlsym(RTLD_NEXT, "nanosleep"));
    const auto asked = std::chrono::seconds{duration->tv_sec} + std::chrono::nanoseconds{duration->tv_nsec};
    // The return address shows which library made the call. Sleeps from unregistered code go on
    // unchanged.
    if (!isInModule(__builtin_return_address(0))) return next(duration, left);
    const timespec shortened{
        0, std::chrono::nanoseconds{shorten(std::chrono::ceil<milliseconds>(asked))}.count()};
    return next(&shortened, left);
}

#endif

}  // namespace quorlet::test
