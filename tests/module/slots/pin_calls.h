// Short forms of the calls that the tests of PINs and of initialisation share.
#pragma once

#include "support/module_test.h"

namespace quorlet::test {

constexpr std::string_view kNewSoPin = "officer-1";
constexpr std::string_view kNewUserPin = "user-pin";
constexpr std::string_view kWrongPin = "00000000";

// Three tries for the user and five for the SO, who both may change the user's PIN.
inline ExtendedInitParams initParams(std::string_view label = "Fresh") {
    return {sizeof(ExtendedInitParams),
            0,
            in(kNewSoPin),
            lengthOf(kNewSoPin),
            in(kNewUserPin),
            lengthOf(kNewUserPin),
            CKF_VENDOR_SO_CHANGES_USER_PIN | CKF_VENDOR_USER_CHANGES_USER_PIN,
            7,
            6,
            5,
            3,
            in(label),
            lengthOf(label),
            CKV_VENDOR_SM_DEFAULT};
}

inline CK_RV format(const Client& client, ExtendedInitParams params = initParams(),
                    std::string_view soPin = kSoPin) {
    return client.vendor->C_EX_InitToken(client.slot, in(soPin), lengthOf(soPin), &params);
}

inline CK_RV initToken(const Client& client, std::string_view soPin = kSoPin, std::string label = "Emptied") {
    label.resize(32, ' ');
    return client.p11->C_InitToken(client.slot, in(soPin), lengthOf(soPin), in(label));
}

inline CK_RV initPin(const Client& client, std::string_view pin) {
    return client.p11->C_InitPIN(client.session, in(pin), lengthOf(pin));
}

inline CK_RV setPin(const Client& client, std::string_view oldPin, std::string_view newPin) {
    return client.p11->C_SetPIN(client.session, in(oldPin), lengthOf(oldPin), in(newPin), lengthOf(newPin));
}

inline CK_RV setLocalPin(const Client& client, CK_ULONG id, std::string_view pin, std::string_view newPin) {
    return client.vendor->C_EX_SetLocalPIN(client.slot, in(pin), lengthOf(pin), in(newPin), lengthOf(newPin),
                                           id);
}

// Also the simplest call that needs the user's login on the token.
inline CK_RV setName(const Client& client, std::string_view name = "Renamed") {
    return client.vendor->C_EX_SetTokenName(client.session, in(name), lengthOf(name));
}

inline std::string tokenName(const Client& client) {
    std::string name(1024, '?');
    CK_ULONG length = lengthOf(name);
    mustSucceed(client.vendor->C_EX_GetTokenName(client.session, in(name), &length));
    return name.substr(0, length);
}

inline unsigned triesLeft(sim::Card& card, sim::PinReference reference) {
    return card.memory.findPin(reference)->proprietary[sim::kTriesIndex] & 0x0F;
}

inline void setTriesLeft(sim::Card& card, sim::PinReference reference, unsigned tries) {
    auto& counter = card.memory.findPin(reference)->proprietary[sim::kTriesIndex];
    counter = static_cast<std::uint8_t>((counter & 0xF0) | tries);
}

// Has each command of the call fail in turn, before the card runs it and after. Only a failure of the
// releasing command itself may leave a PIN verified.
inline void expectNothingStaysVerified(ModuleTest& test, const std::function<CK_RV()>& call,
                                       const std::function<void()>& prepare = {}) {
    const auto check = [&](CK_RV) {
        const bool releaseFailed =
            std::ranges::any_of(test.service.exchanges(), [](const sim::Exchange& exchange) {
                return sim::matches(exchange.command, "80 40 *") && toHex(exchange.answer) != "90 00";
            });
        EXPECT_TRUE(releaseFailed || test.card().state.verified.empty());
        EXPECT_FALSE(test.service.isReserved());
    };
    const sim::Card token = test.card();
    for (const Fault& fault : {Fault::answer("6F 00"), Fault::fail(0x8010002F).afterRunning()}) {
        test.useToken(token);
        test.forEachCommand(fault, {prepare, call, check});
    }
}

}  // namespace quorlet::test
