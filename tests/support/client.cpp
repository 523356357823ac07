/*
 * Acts as one PKCS#11 application by passing each call to the module's function list with the slot
 * and session this object holds. Initialising, opening a session and logging in happen in that
 * order, because the later calls use the handle that openSession stores. A successful login leaves
 * its credentials behind, and finalize keeps them, so reconnect can rebuild the same state. Where
 * a throwing method has a twin that returns the code, it runs that twin and passes the result to
 * mustSucceed.
 */
#include "support/client.h"

#include <cstdio>

#include "support/pauses.h"

namespace quorlet::test {
namespace {

std::string describe(const char* function, CK_RV rv) {
    // Sized by a literal with sixteen digits and its terminating null, so the largest 64-bit code
    // fits. A code of 0xA0 from C_Login reads "C_Login gave 0xA0".
    char code[sizeof "0x0123456789ABCDEF"];
    std::snprintf(code, sizeof code, "0x%lX", rv);
    return std::string{function} + " gave " + code;
}

}  // namespace

CallFailed::CallFailed(const char* function, CK_RV code)
    : runtime_error{describe(function, code)}, rv{code} {}

void mustSucceed(CK_RV rv, const char* function) {
    if (rv != CKR_OK) throw CallFailed{function, rv};
}

std::string trimmed(std::span<const CK_UTF8CHAR> field) {
    const std::string text{field.begin(), field.end()};
    // For "ab" and two blanks the last other character is at index 1, so two characters stay. In a
    // field of blanks alone, npos + 1 wraps to 0 and gives an empty string.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

Client::Client(const BuiltModule& module) : p11{&module.standard()}, vendor{&module.vendor()} {
    skipPausesOf(module);
}

Client::~Client() {
    // The result is dropped because an exception must not leave a destructor.
    if (initialized_) p11->C_Finalize(nullptr);
}

void Client::initialize() {
    CK_C_INITIALIZE_ARGS arguments{};
    arguments.flags = CKF_OS_LOCKING_OK;
    mustSucceed(p11->C_Initialize(&arguments), "C_Initialize");
    initialized_ = true;
}

void Client::finalize() {
    // Cleared before the call, so that if C_Finalize fails and this throws, the destructor does
    // not finalise again and the dead session handle is gone.
    initialized_ = false;
    session = CK_INVALID_HANDLE;
    const CK_RV rv = p11->C_Finalize(nullptr);
    if (rv != CKR_CRYPTOKI_NOT_INITIALIZED) mustSucceed(rv, "C_Finalize");
}

CK_SESSION_HANDLE Client::openSession(CK_FLAGS flags) {
    // PKCS#11 refuses a session without CKF_SERIAL_SESSION, so it is added to whatever the caller
    // asks for.
    mustSucceed(p11->C_OpenSession(slot, flags | CKF_SERIAL_SESSION, nullptr, nullptr, &session),
                "C_OpenSession");
    return session;
}

CK_RV Client::tryLogin(CK_USER_TYPE user, std::string_view pin) {
    return p11->C_Login(session, user, in(pin), lengthOf(pin));
}

void Client::login(CK_USER_TYPE user) {
    login(user, user == CKU_SO ? kSoPin : kUserPin);
}

void Client::login(CK_USER_TYPE user, std::string_view pin) {
    mustSucceed(tryLogin(user, pin), "C_Login");
    // Reached only after a successful login. The PIN is copied because the view may not outlive
    // the call; tryLogin used directly leaves nothing for reconnect to repeat.
    credentials_ = Credentials{user, std::string{pin}};
}

void Client::logout() {
    // Forgotten first, so reconnect does not log in again even if C_Logout fails.
    credentials_.reset();
    mustSucceed(p11->C_Logout(session), "C_Logout");
}

void Client::reconnect() {
    finalize();
    initialize();
    // The new session has the default read/write flags, whatever flags the earlier one had.
    openSession();
    if (credentials_) mustSucceed(tryLogin(credentials_->user, credentials_->pin), "C_Login");
}

CK_SLOT_INFO Client::slotInfo() const {
    CK_SLOT_INFO info{};
    mustSucceed(p11->C_GetSlotInfo(slot, &info), "C_GetSlotInfo");
    return info;
}

CK_TOKEN_INFO Client::tokenInfo() const {
    CK_TOKEN_INFO info{};
    mustSucceed(p11->C_GetTokenInfo(slot, &info), "C_GetTokenInfo");
    return info;
}

CK_SESSION_INFO Client::sessionInfo() const {
    CK_SESSION_INFO info{};
    mustSucceed(p11->C_GetSessionInfo(session, &info), "C_GetSessionInfo");
    return info;
}

std::vector<CK_MECHANISM_TYPE> Client::mechanisms() const {
    CK_ULONG count = 0;
    mustSucceed(p11->C_GetMechanismList(slot, nullptr, &count), "C_GetMechanismList");
    std::vector<CK_MECHANISM_TYPE> list(count);
    mustSucceed(p11->C_GetMechanismList(slot, list.data(), &count), "C_GetMechanismList");
    // The second call sets the count again, and entries beyond it are dropped.
    list.resize(count);
    return list;
}

CK_RV Client::tryCreate(const Attributes& attributes, CK_OBJECT_HANDLE* object) const {
    // Gives the module a place for the handle when the caller wants none.
    CK_OBJECT_HANDLE unwanted = CK_INVALID_HANDLE;
    return p11->C_CreateObject(session, attributes.data(), attributes.size(),
                               object != nullptr ? object : &unwanted);
}

CK_OBJECT_HANDLE Client::create(const Attributes& attributes) const {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    mustSucceed(tryCreate(attributes, &object), "C_CreateObject");
    return object;
}

CK_RV Client::tryDestroy(CK_OBJECT_HANDLE object) const {
    return p11->C_DestroyObject(session, object);
}

void Client::destroy(CK_OBJECT_HANDLE object) const {
    mustSucceed(tryDestroy(object), "C_DestroyObject");
}

CK_RV Client::trySet(CK_OBJECT_HANDLE object, const Attributes& attributes) const {
    return p11->C_SetAttributeValue(session, object, attributes.data(), attributes.size());
}

void Client::set(CK_OBJECT_HANDLE object, const Attributes& attributes) const {
    mustSucceed(trySet(object, attributes), "C_SetAttributeValue");
}

CK_RV Client::tryGet(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, Value* value) const {
    // A null pointer makes the first call report the length; the second fills a buffer of that
    // size. `value` is written only when both succeed.
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (const CK_RV rv = p11->C_GetAttributeValue(session, object, &query, 1)) return rv;
    Blob bytes(query.ulValueLen);
    query.pValue = bytes.data();
    if (const CK_RV rv = p11->C_GetAttributeValue(session, object, &query, 1)) return rv;
    bytes.resize(query.ulValueLen);
    if (value != nullptr) *value = bytes;
    return CKR_OK;
}

Value Client::attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
    Value value;
    mustSucceed(tryGet(object, type, &value), "C_GetAttributeValue");
    return value;
}

CK_RV Client::tryFind(const Attributes& attributes, std::vector<CK_OBJECT_HANDLE>* found) const {
    constexpr CK_ULONG kBatch = 256;
    CK_RV rv = p11->C_FindObjectsInit(session, attributes.data(), attributes.size());
    if (rv != CKR_OK) return rv;
    CK_OBJECT_HANDLE batch[kBatch];
    // A full batch means that more may follow. With 300 matches the calls give 256 and 44; with
    // exactly 256, a second call gives 0 and ends the loop.
    for (CK_ULONG count = kBatch; rv == CKR_OK && count == kBatch;) {
        rv = p11->C_FindObjects(session, batch, kBatch, &count);
        if (rv == CKR_OK && found != nullptr) found->insert(found->end(), batch, batch + count);
    }
    // Called after a failed C_FindObjects too, since a search left active would make the session's
    // next C_FindObjectsInit fail. The earlier error takes precedence.
    const CK_RV ended = p11->C_FindObjectsFinal(session);
    return rv != CKR_OK ? rv : ended;
}

std::vector<CK_OBJECT_HANDLE> Client::find(const Attributes& attributes) const {
    std::vector<CK_OBJECT_HANDLE> found;
    mustSucceed(tryFind(attributes, &found), "the search");
    return found;
}

CK_OBJECT_HANDLE Client::findOne(const Attributes& attributes) const {
    const auto found = find(attributes);
    if (found.size() != 1)
        throw std::runtime_error{"found " + std::to_string(found.size()) + " objects, not one"};
    return found[0];
}

const BuiltModule& secondModule() {
    static const BuiltModule instance{QUORLET_SECOND_MODULE_PATH};
    return instance;
}

}  // namespace quorlet::test
