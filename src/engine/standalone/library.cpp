/*
 * Loads a PKCS#11 library, lists the tokens in it and opens sessions with them. The constructor
 * loads the file, gets the function list and initialises the library, and the other methods call
 * through that list. initializedByUs_ records whether this object has to undo the initialisation.
 * Devices are a snapshot that keepMatching narrows by URI attributes before one is given to
 * openSession.
 */
#include "engine/standalone/library.h"

#include <algorithm>
#include <utility>

namespace quorlet::engine {
namespace {

platform::SharedLibrary load(const char* path) {
    auto file = platform::SharedLibrary::loadFile(path);
    require(file.has_value(), Reason::CouldNotLoadLibrary);
    return std::move(*file);
}

ByteView paddedField(const CK_TOKEN_INFO& token, UriField field) {
    switch (field) {
    case UriField::Manufacturer:
        return token.manufacturerID;
    case UriField::Serial:
        return token.serialNumber;
    case UriField::Model:
        return token.model;
    case UriField::Token:
        return token.label;
    default:
        fail(Reason::UnsupportedAttrType);
    }
}

bool match_token(const Device& device, const UriAttribute& attribute) {
    // PKCS#11 pads these fixed-width fields with blanks and no closing zero, so a label "A"
    // arrives as "A" and 31 blanks. The padding goes before the comparison; the attribute's value
    // is compared as it stands.
    ByteView text = paddedField(device.token, attribute.field);
    while (!text.empty() && text.back() == ' ') text = text.first(text.size() - 1);
    return std::ranges::equal(text, attribute.value);
}

std::vector<CK_SLOT_ID> slotsWithToken(const CK_FUNCTION_LIST& functions) {
    CK_ULONG count = 0;
    checkRv(functions.C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots;
    // A token may arrive between two calls.
    while (count > slots.size()) {
        slots.resize(count);
        const CK_RV rv = functions.C_GetSlotList(CK_TRUE, slots.data(), &count);
        // If the list grew from 2 to 3, the call reports a buffer too small with count 3, and the
        // loop goes round again with more room. Any other failure throws, as does a "too small"
        // that asks for no more room.
        if (rv != CKR_BUFFER_TOO_SMALL || count <= slots.size()) checkRv(rv);
    }
    // The list may also have shrunk since it was counted.
    slots.resize(count);
    return slots;
}

}  // namespace

void keepMatching(std::vector<Device>& devices, const UriAttribute& attribute) {
    std::erase_if(devices, [&](const Device& device) { return !match_token(device, attribute); });
}

Pkcs11Library::Pkcs11Library(const char* path) : file_{load(path)} {
    const auto getFunctionList = file_.findFunction<CK_C_GetFunctionList>("C_GetFunctionList");
    require(getFunctionList != nullptr, Reason::CouldNotFindSymbolInLibrary);
    checkRv(getFunctionList(&functions_));

    CK_C_INITIALIZE_ARGS arguments{.flags = CKF_OS_LOCKING_OK};
    const CK_RV rv = nonNull(functions_, Reason::CouldNotLoadLibrary)->C_Initialize(&arguments);
    // Another part of the process may have initialised the library first. It is usable then, but
    // finalising it here would take it away from that part.
    if (rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) checkRv(rv);
    initializedByUs_ = rv == CKR_OK;
}

Pkcs11Library::~Pkcs11Library() {
    finalize();
}

CK_RV Pkcs11Library::finalize() noexcept {
    // Clearing the flag first makes a later call, such as the destructor's, do nothing.
    if (!std::exchange(initializedByUs_, false)) return CKR_OK;
    // When the process exits, the library may well have finalised itself before OpenSSL gets here.
    const CK_RV rv = functions_->C_Finalize(nullptr);
    return rv == CKR_CRYPTOKI_NOT_INITIALIZED ? CKR_OK : rv;
}

std::vector<Device> Pkcs11Library::devices() const {
    std::vector<Device> devices;
    for (const CK_SLOT_ID slot : slotsWithToken(*functions_)) {
        Device& device = devices.emplace_back(Device{slot});
        // If a token is pulled out after the slots were listed, this throws and no list is
        // returned.
        checkRv(functions_->C_GetTokenInfo(slot, &device.token));
    }
    return devices;
}

SessionPtr Pkcs11Library::openSession(const Device& device, CK_FLAGS flags) const {
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    checkRv(functions_->C_OpenSession(device.slot, CKF_SERIAL_SESSION | flags, nullptr, nullptr, &handle));
    try {
        return std::make_shared<Session>(*functions_, handle, true);
    } catch (...) {
        // No Session took charge of the handle, so it is closed here or it would stay open.
        functions_->C_CloseSession(handle);
        throw;
    }
}

}  // namespace quorlet::engine
