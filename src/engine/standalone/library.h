// The PKCS#11 library that the standalone engine loads, and the tokens in it.
#pragma once

#include <vector>

#include "engine/p11/session.h"
#include "engine/standalone/p11_uri.h"
#include "platform/shared_library.h"

namespace quorlet::engine {

struct Device {
    CK_SLOT_ID slot;
    CK_TOKEN_INFO token;
};

// Drops the devices that differ in the attribute, which must be one that describes a token.
void keepMatching(std::vector<Device>& devices, const UriAttribute& attribute);

class Pkcs11Library {
public:
    explicit Pkcs11Library(const char* path);
    Pkcs11Library(const Pkcs11Library&) = delete;
    Pkcs11Library& operator=(const Pkcs11Library&) = delete;
    ~Pkcs11Library();

    // Undoes the initialisation, unless someone else in the process had made it. Only the first call counts.
    CK_RV finalize() noexcept;

    // The slots that have a token.
    std::vector<Device> devices() const;
    // It must end before the library does.
    SessionPtr openSession(const Device& device, CK_FLAGS flags) const;

private:
    platform::SharedLibrary file_;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool initializedByUs_ = false;
};

}  // namespace quorlet::engine
