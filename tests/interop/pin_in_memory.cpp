// After a login, and after a call that verifies the PIN again, no writable page of the process holds the PIN.
#include <dlfcn.h>
#include <quorlet/pkcs11_vendor.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Long enough that an allocator's own pointers cannot overwrite all of a freed copy. It lies in read-only
// memory, which the scan leaves out.
constexpr std::string_view kPin = "free-list-pointers-go-here:7391-secret-4620";
constexpr std::string_view kTelltale = kPin.substr(27);
constexpr std::string_view kFirstPin = "24681357";

CK_UTF8CHAR* in(std::string_view text) {
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text.data()));
}

void check(bool holds, std::string_view what) {
    if (holds) return;
    std::cerr << "failed: " << what << '\n';
    std::exit(EXIT_FAILURE);
}

// The line of /proc/self/maps for the first writable mapping that holds the PIN; empty if none does.
std::string mappingWithPin() {
    std::ifstream maps{"/proc/self/maps"};
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::string permissions;
        std::istringstream{line} >> std::hex >> start >> dash >> end >> permissions;
        if (!permissions.starts_with("rw")) continue;
        const std::string_view memory{reinterpret_cast<const char*>(start), end - start};
        if (memory.find(kTelltale) != memory.npos) return line;
    }
    return {};
}

void checkNoPinAfter(CK_RV rv, const std::string& call) {
    check(rv == CKR_OK, call);
    const std::string mapping = mappingWithPin();
    check(mapping.empty(), "after " + call + " the PIN is in " + mapping);
}

}  // namespace

int main() {
    void* module = dlopen(std::getenv("QUORLET_MODULE"), RTLD_NOW);
    check(module != nullptr, "dlopen");
    CK_FUNCTION_LIST* p11 = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11);
    const auto setTokenName = reinterpret_cast<CK_C_EX_SetTokenName>(dlsym(module, "C_EX_SetTokenName"));

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    check(p11->C_Initialize(nullptr) == CKR_OK &&
              p11->C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) ==
                  CKR_OK &&
              p11->C_Login(session, CKU_USER, in(kFirstPin), kFirstPin.size()) == CKR_OK,
          "the first login");
    checkNoPinAfter(p11->C_SetPIN(session, in(kFirstPin), kFirstPin.size(), in(kPin), kPin.size()),
                    "C_SetPIN");
    check(p11->C_Logout(session) == CKR_OK, "C_Logout");
    checkNoPinAfter(p11->C_Login(session, CKU_USER, in(kPin), kPin.size()), "C_Login");
    checkNoPinAfter(setTokenName(session, in("name"), 4), "C_EX_SetTokenName");
    check(p11->C_Finalize(nullptr) == CKR_OK, "C_Finalize");

    const std::string planted{kPin};
    check(!mappingWithPin().empty(), "the scan finds a copy that is there");
    return planted == kPin ? EXIT_SUCCESS : EXIT_FAILURE;
}
