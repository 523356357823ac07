// The functions that concern the library as a whole.

#include <quorlet/pkcs11_vendor.h>

#include "core/caller_memory.h"
#include "entry/frames.h"
#include "entry/function_lists.h"
#include "entry/library/application.h"
#include "entry/library/openssl_runtime.h"

using namespace quorlet;

namespace {

// Starts and ends the library, describes it, lists its slots, waits for slot events and frees
// buffers handed to the caller. The CApplication instance is the shared state: C_Initialize
// creates it, C_Finalize removes it, and functions run by inLibrary receive it. OpenSSL is set up
// after the instance and taken down after it too.
constexpr CK_VERSION kLibraryVersion{2, 22};

void checkInitializeArgs(const CK_C_INITIALIZE_ARGS& args) {
    // Counts the callbacks given. The mutex functions come as a full set or not at all, so a count
    // of 2 is refused while 0 and 4 pass.
    const int callbacks = (args.CreateMutex != nullptr) + (args.DestroyMutex != nullptr) +
                          (args.LockMutex != nullptr) + (args.UnlockMutex != nullptr);
    require(args.pReserved == nullptr && (callbacks == 0 || callbacks == 4), CKR_ARGUMENTS_BAD);
    require((args.flags & CKF_LIBRARY_CANT_CREATE_OS_THREADS) == 0, CKR_NEED_TO_CREATE_THREADS);
}

}  // namespace

CK_RV C_Initialize(CK_VOID_PTR initArgs) {
    return guarded([&] {
        // Tested before the arguments, so a second call reports this even if its arguments are bad
        // too.
        require(CApplication::instance() == nullptr, CKR_CRYPTOKI_ALREADY_INITIALIZED);
        const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args != nullptr) checkInitializeArgs(*args);
        CApplication::initialize(args);
        // The library stays initialised if this fails; C_Finalize takes it down.
        require(initOpenSsl(), CKR_GENERAL_ERROR);
    });
}

CK_RV C_Finalize(CK_VOID_PTR reserved) {
    // A non-null argument skips this shortcut and is refused below. When abandonInherited
    // succeeds, neither finalize nor the OpenSSL cleanup is run.
    if (reserved == nullptr && CApplication::abandonInherited()) return CKR_OK;
    return inLibrary([&](CApplication&) {
        require(reserved == nullptr, CKR_ARGUMENTS_BAD);
        // In this order, since a session's operation may hold keys of the engine.
        CApplication::finalize();
        require(cleanupOpenSsl(), CKR_GENERAL_ERROR);
    });
}

CK_RV C_GetInfo(CK_INFO_PTR out) {
    return inLibrary([&](CApplication&) {
        CK_INFO& info = required(out);
        // Assigning the whole structure zeroes the members not named, so the texts have to be
        // filled in afterwards.
        info = {.cryptokiVersion = kFunctionList.version, .libraryVersion = kLibraryVersion};
        fillBlankPadded(info.manufacturerID, "Ulmex Co.");
        fillBlankPadded(info.libraryDescription, "Quorlet Vel PKCS #11 library");
    });
}

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slotList, CK_ULONG_PTR slotCount) {
    return inLibrary([&](CApplication& application) {
        CK_ULONG& count = required(slotCount);
        return returnToCaller(application.slots().getSlotList(tokenPresent != CK_FALSE), slotList, count);
    });
}

CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
    // Tested by hand, because guarded also serves C_Initialize and so does not demand an instance.
    if (CApplication::instance() == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot == nullptr || reserved != nullptr) return CKR_ARGUMENTS_BAD;
    return guarded([&] { return CApplication::waitForSlotEvent((flags & CKF_DONT_BLOCK) != 0, *slot); });
}

CK_RV C_EX_FreeBuffer(CK_VOID_PTR buffer) {
    if (buffer == nullptr) return CKR_ARGUMENTS_BAD;
    // Needs no initialised library, so a buffer can still be freed after C_Finalize.
    HandOutDeleter{}(buffer);
    return CKR_OK;
}
