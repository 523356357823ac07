// The fixture of the management tests: an initialised module without a session.
#pragma once

#include "module/slots/pin_calls.h"

namespace quorlet::test {

constexpr std::string_view kPairUserPin = "pair-user";
constexpr std::string_view kPairSoPin = "pair-officer";

inline PinPairParams pinPair(CK_ULONG index) {
    return {index, in(kPairUserPin), lengthOf(kPairUserPin), 6, 4, in(kPairSoPin), lengthOf(kPairSoPin), 6,
            7};
}

class ManagementTest : public ModuleTest {
protected:
    void start() override { initialize(); }

    // A plain number has to be given as a CK_ULONG.
    template <typename Argument>
    CK_RV slotManage(CK_ULONG mode, Argument&& argument) {
        return vendor->C_EX_SlotManage(slot, mode, &argument);
    }
    template <typename Argument>
    CK_RV tokenManage(CK_ULONG mode, Argument&& argument) {
        return vendor->C_EX_TokenManage(session, mode, &argument);
    }

    // Closes the other sessions, and so ends their login.
    void startSession(CK_FLAGS flags = CKF_RW_SESSION) {
        closeSessions();
        openSession(flags);
    }
    void closeSessions() { mustSucceed(p11->C_CloseAllSessions(slot)); }
};

}  // namespace quorlet::test
