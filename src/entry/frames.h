// The frames that entry functions run in: the initialised check, the look-up, the slot's lock, and
// the turning of every exception into a CK_RV.
//
// A body returns nothing (CKR_OK) or a CK_RV. A returned code is handed to the caller and nothing else
// happens. A thrown one counts as a failure of the work, with the consequences that the options name.
#pragma once

#include <quorlet/pkcs11.h>

#include <type_traits>

namespace quorlet {

class CApplication;
class Session;
class Slot;

// A reference to an entry function's body, valid for the one call that it is passed to.
template <typename... Arguments>
class Body {
public:
    template <typename Callable>
    requires std::is_invocable_v<const Callable&, Arguments...> Body(const Callable& callable)
    noexcept : callable_{&callable}, run_{&run<Callable>} {}

    CK_RV operator()(Arguments... arguments) const { return run_(callable_, arguments...); }

private:
    template <typename Callable>
    static CK_RV run(const void* erased, Arguments... arguments) {
        const auto& callable = *static_cast<const Callable*>(erased);
        if constexpr (std::is_void_v<std::invoke_result_t<const Callable&, Arguments...>>) {
            callable(arguments...);
            return CKR_OK;
        } else {
            return callable(arguments...);
        }
    }

    const void* callable_;
    CK_RV (*run_)(const void*, Arguments...);
};

struct SessionOptions {
    // A token without cryptography gives CKR_FUNCTION_NOT_SUPPORTED before the body runs.
    bool needsCryptography = false;
    bool failureEndsOperation = false;
    // After a failure, a card that is gone takes the slot's sessions and login with it.
    bool failureChecksCard = true;
};

struct SlotOptions {
    // Verdicts on the arguments, for the functions whose refusal comes before the body's turn.
    CK_RV beforeLookup = CKR_OK;
    CK_RV beforeLock = CKR_OK;
    CK_RV beforeTokenTest = CKR_OK;
    // An empty reader gives CKR_TOKEN_NOT_PRESENT before the body runs.
    bool needsToken = true;
    bool failureChecksCard = false;
};

constexpr CK_RV argumentsBadUnless(bool good) {
    return good ? CKR_OK : CKR_ARGUMENTS_BAD;
}

// Only the mapping of exceptions.
CK_RV guarded(Body<> body) noexcept;

CK_RV inLibrary(Body<CApplication&> body) noexcept;

CK_RV inSlot(CK_SLOT_ID id, const SlotOptions& options, Body<Slot&> body) noexcept;

// A failure's detail is left in the session, for C_GetSessionInfo.
CK_RV inSession(CK_SESSION_HANDLE handle, const SessionOptions& options, Body<Session&> body) noexcept;

inline CK_RV inSession(CK_SESSION_HANDLE handle, Body<Session&> body) noexcept {
    return inSession(handle, {}, body);
}

}  // namespace quorlet
