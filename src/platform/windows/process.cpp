/*
 * Answers the module's questions about process lifetime with what holds on Windows.
 */
#include "platform/process.h"

#include <windows.h>

#include <new>

namespace quorlet::platform {

// Windows has no fork that would carry the module's state into a child, so the number stays
// constant.
std::uint32_t processGeneration() noexcept {
    return 0;
}

void pinModule() noexcept {
    static constexpr wchar_t kAddressInModule = 0;
    HMODULE module = nullptr;
    // The address of a static identifies this module, and the pin keeps it loaded until the
    // process ends, whatever FreeLibrary calls follow.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       &kAddressInModule, &module);
}

bool threadsRunDuringExit() noexcept {
    return false;
}

// The DLL carries its own C++ run time.
void setModuleNewHandler(void (*handler)()) noexcept {
    std::set_new_handler(handler);
}

}  // namespace quorlet::platform
