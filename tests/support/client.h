// An application of the module: one loaded copy, one current session, and short forms of the common calls.
// It needs no GoogleTest, so benchmarks and fuzzers use it as tests do.
//
// A function named try... gives the module's return value. The others throw CallFailed unless that is CKR_OK.
#pragma once

#include <stdexcept>

#include "simulator/card/token.h"
#include "support/attributes.h"
#include "support/built_module.h"

namespace quorlet::test {

using sim::kSoPin;
using sim::kUserPin;

struct CallFailed : std::runtime_error {
    CallFailed(const char* function, CK_RV code);
    CK_RV rv;
};

// Throws CallFailed unless `rv` is CKR_OK.
void mustSucceed(CK_RV rv, const char* function = "the call");

// PKCS#11 takes its input through pointers that are not const.
inline CK_BYTE* in(BlobView bytes) {
    return const_cast<CK_BYTE*>(bytes.data());
}
inline CK_UTF8CHAR* in(std::string_view text) {
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(text.data()));
}
template <typename Sized>
CK_ULONG lengthOf(const Sized& sized) {
    return static_cast<CK_ULONG>(std::size(sized));
}

// A blank-padded field of CK_INFO, CK_SLOT_INFO or CK_TOKEN_INFO without its padding.
std::string trimmed(std::span<const CK_UTF8CHAR> field);

class Client {
public:
    explicit Client(const BuiltModule& module = builtModule());
    // Finalises the module if this client has initialised it.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // With the operating system's locks.
    void initialize();
    // Does nothing if the module is not initialised.
    void finalize();

    // Opens a session on `slot` and makes it the current one.
    CK_SESSION_HANDLE openSession(CK_FLAGS flags = CKF_RW_SESSION);

    CK_RV tryLogin(CK_USER_TYPE user, std::string_view pin);
    // With the token's own PIN for that user.
    void login(CK_USER_TYPE user = CKU_USER);
    void login(CK_USER_TYPE user, std::string_view pin);
    void logout();

    // Starts afresh, so that nothing is cached: finalises, initialises, opens a session, and logs in again if
    // login() was last used without logout(). Object handles do not survive it.
    void reconnect();

    CK_SLOT_INFO slotInfo() const;
    CK_TOKEN_INFO tokenInfo() const;
    CK_SESSION_INFO sessionInfo() const;
    std::vector<CK_MECHANISM_TYPE> mechanisms() const;

    CK_RV tryCreate(const Attributes& attributes, CK_OBJECT_HANDLE* object = nullptr) const;
    CK_OBJECT_HANDLE create(const Attributes& attributes) const;
    CK_RV tryDestroy(CK_OBJECT_HANDLE object) const;
    void destroy(CK_OBJECT_HANDLE object) const;
    CK_RV trySet(CK_OBJECT_HANDLE object, const Attributes& attributes) const;
    void set(CK_OBJECT_HANDLE object, const Attributes& attributes) const;
    CK_RV tryGet(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Value* value = nullptr) const;
    Value attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const;
    CK_RV tryFind(const Attributes& attributes, std::vector<CK_OBJECT_HANDLE>* found = nullptr) const;
    std::vector<CK_OBJECT_HANDLE> find(const Attributes& attributes = {}) const;
    // Throws std::runtime_error unless exactly one object matches.
    CK_OBJECT_HANDLE findOne(const Attributes& attributes) const;

    const CK_FUNCTION_LIST* const p11;
    const CK_FUNCTION_LIST_EXTENDED* const vendor;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

private:
    struct Credentials {
        CK_USER_TYPE user;
        std::string pin;
    };

    bool initialized_ = false;
    std::optional<Credentials> credentials_;
};

// A copy of the module's file, loaded beside the first: it shares only the token with it, as another process
// would. A call blocks while the first copy holds the card.
const BuiltModule& secondModule();

}  // namespace quorlet::test
