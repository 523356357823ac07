// What takes many calls to reach through the module, tested on a Slot of the test's own.
#include "slots/slot.h"

#include "module/slots/pin_calls.h"
#include "slots/init/extended_init.h"
#include "slots/pins/pin_pairs.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::string_view kPairUserPin = "pair-user";
constexpr std::string_view kPairSoPin = "pair-officer";

// A valid pair for the given index. BadPairsAreRefused starts from it and spoils one field at a
// time.
PinPairParams pair(CK_ULONG index) {
    return {index, in(kPairUserPin), lengthOf(kPairUserPin), 6, 4, in(kPairSoPin), lengthOf(kPairSoPin), 8,
            3};
}

// Runs a Slot directly against the simulated token. The tests change the login through auth(), let
// another client alter PINs behind the slot's back, and then see what verifiedAtWork() finds on
// the card.
class BareSlot : public ModuleTest {
protected:
    void start() override {
        // The random source is created before the slot and, in TearDown, destroyed after it.
        createProcessRandom();
        own.emplace(0, std::string{sim::kReader}, std::make_unique<NativeMutex>(),
                    SlotServices{applicationLock_, handles_});
        own->openSession(false);
    }
    void TearDown() override {
        own.reset();
        destroyProcessRandom();
        ModuleTest::TearDown();
    }

    AuthState& auth() { return own->auth(); }
    // Holds the transaction for the length of the work and ends it even if the work throws. It may
    // be used inside another transaction, as several tests do.
    void inTransaction(const std::function<void()>& work) {
        const TransactionGuard transaction{*own};
        work();
    }
    // What the token holds as verified while a call does its work.
    std::set<sim::PinReference> verifiedAtWork() {
        const TransactionGuard transaction{*own};
        // The check is what brings the card in line with the login state, verifying PINs where
        // needed. The set is copied before the guard ends the transaction, since the rights may go
        // with it.
        own->checkSessionUsable();
        return card().state.verified;
    }
    // Formats the token with the given pairs. Without a key argument no authentication key is
    // passed on.
    void formatWith(std::vector<PinPairRecord> pairs, const std::optional<AuthenticationKey>& key = {}) {
        const ExtendedInitParams params = initParams();
        inTransaction([&] { initTokenExtended(*own, {in(kSoPin), kSoPin.size()}, &params, pairs, key); });
    }
    // To the login state a local PIN is as good as a fingerprint.
    void authenticate(std::uint8_t id) {
        inTransaction([&] {
            // The user PIN authorises setting the local PIN, and the new PIN is then the one to
            // authenticate with.
            setLocalPin(*own, id, {in(kUserPin), kUserPin.size()}, {in(kNewUserPin), kNewUserPin.size()});
            auth().authenticate(id, asBytes(kNewUserPin));
        });
    }
    // Plays a second program that knows the old PIN and replaces it, so the slot's remembered PIN
    // goes stale. It gives up its rights, or the slot would find the PIN already verified.
    // Clearing the log last means later counts cover the slot's own commands alone.
    void changePinElsewhere(sim::PinReference reference, std::string_view oldPin) {
        sim::Terminal other = otherClient();
        other.verify(reference, oldPin);
        other.changePin(reference, "changed-elsewhere");
        other.dropRights();
        clearLog();
    }

private:
    NativeMutex applicationLock_;
    LiveCardHandles handles_;

protected:
    // Declared after the lock and the handles it is given, so it is destroyed before them even
    // when TearDown has not reset it.
    std::optional<Slot> own;
};

TEST_F(BareSlot, AProtectedCopyIsGoneWhenItsReplacementFails) {
    ProtectedBytes copy;
    // 2036 bytes is the most a copy takes; one more throws. The old content is not restored after
    // that, so a caller must not count on it.
    const Bytes longest(2036, 'x');
    copy.assign(longest);
    EXPECT_EQ(copy.unprotect(), longest);
    EXPECT_THROW(copy.assign(Bytes(2037)), ApiException);
    EXPECT_THAT(copy.unprotect(), IsEmpty());
}

TEST_F(BareSlot, ALoginInsideALongTransactionIsVerifiedByTheNextCheck) {
    // Keeps the card for the whole test, so the transactions inside are nested and their end does
    // not give the card up.
    TransactionGuard heldByAnOperation{*own};
    own->checkSessionUsable();
    auth().login(LoginRole::User, asBytes(kUserPin));
    // A check was already made in this transaction, before the login. The login has to make the
    // next check do its work again, or PIN 2 would stay unverified.
    EXPECT_THAT(verifiedAtWork(), ElementsAre(2));
    authenticate(5);
    EXPECT_THAT(verifiedAtWork(), ElementsAre(2, 5));
    clearLog();
    // With nothing changed since the last check, another one sends no command.
    verifiedAtWork();
    EXPECT_TRUE(sentExactly({}));

    // The login state goes first; when the outer transaction then ends, the card holds no verified
    // PIN.
    auth().dropLoginState();
    heldByAnOperation.end();
    EXPECT_THAT(card().state.verified, IsEmpty());
}

TEST_F(BareSlot, LookingAtThePinsStateDoesNotStandInForVerifyingIt) {
    inTransaction([&] { auth().login(LoginRole::User, asBytes(kUserPin)); });
    inTransaction([&] {
        // Reading the PIN's state and verifying the PIN are separate steps: had the look marked
        // the transaction as checked, the check after it would skip the verification.
        auth().syncLoginWithToken();
        EXPECT_THAT(verifiedAtWork(), ElementsAre(2));
    });
    changePinElsewhere(2, kUserPin);
    // The look alone is enough to notice that the PIN was changed elsewhere, and it ends the
    // login.
    inTransaction([&] { auth().syncLoginWithToken(); });
    EXPECT_FALSE(own->isUserLoggedIn());
}

TEST_F(BareSlot, OneStaleAuthenticatorEndsAllAuthenticationsButNotTheLogin) {
    for (const std::uint8_t id : {std::uint8_t{4}, std::uint8_t{5}, std::uint8_t{6}}) authenticate(id);
    // Local PIN 6 is addressed as 86, the id with the top bit set.
    EXPECT_TRUE(sent({"00 20 00 86 *", "80 40 00 86 00", "00 A4 *", "80 7E 33 01 04"}));
    inTransaction([&] {
        auth().login(LoginRole::User, asBytes(kUserPin));
        auth().deauthenticate(6);
    });
    EXPECT_THAT(verifiedAtWork(), ElementsAre(2, 4, 5));

    changePinElsewhere(5, kNewUserPin);
    // PIN 4 is still good but goes together with the stale 5, while the login with PIN 2 stays.
    EXPECT_THAT(verifiedAtWork(), ElementsAre(2));
    // The stale PIN is not even tried, so it costs none of the token's tries.
    EXPECT_EQ(countSent("00 20 00 85 *"), 0U);
    EXPECT_THAT(auth().authenticatedIds(), IsEmpty());
}

TEST_F(BareSlot, APairsLoginIsCheckedAgainstItsOwnPin) {
    formatWith({PinPairRecord{pair(2)}});
    own->setProfile({2});
    // The outcome must be the same with and without managementFeatures. Each round ends logged
    // out, so the next starts clean.
    for (const bool sharedCounter : {false, true}) {
        own->features().managementFeatures = sharedCounter;
        inTransaction([&] { auth().login(LoginRole::User, asBytes(kPairUserPin)); });
        inTransaction([&] {
            // A user login under pair 2 shows up as reference 6, not as reference 2.
            EXPECT_THAT(verifiedAtWork(), ElementsAre(6));
            auth().logout();
            EXPECT_THAT(card().state.verified, IsEmpty());
        });
    }

    inTransaction([&] { auth().login(LoginRole::User, asBytes(kPairUserPin)); });
    // A change to PIN 2 leaves this login alone; the change to PIN 6 below ends it.
    changePinElsewhere(2, kNewUserPin);
    EXPECT_THAT(verifiedAtWork(), ElementsAre(6));
    changePinElsewhere(6, kPairUserPin);
    EXPECT_THAT(verifiedAtWork(), IsEmpty());
    // Counts from the second change on, as changePinElsewhere() clears the log: the login is
    // dropped without a try with the old PIN.
    EXPECT_EQ(countSent("00 20 *"), 0U);
}

TEST_F(BareSlot, APairsLoginWhenTheTokenWithholdsTheCounterOrTheState) {
    constexpr const char* kMoved = "7F 00 00 00 90 00";
    constexpr const char* kRefused = "6F 00";
    // The last two columns are for syncLoginWithToken() and revalidate(). An unchanged state keeps
    // the login in both. A moved state fails the look, and revalidation then succeeds only if the
    // counter is the token's own. A refused state lets revalidation succeed whatever the counter
    // says, but the look passes only when the counter is refused too.
    const struct {
        const char* counter;  // the token's own answer if null
        const char* state;
        bool survivesALook;
        bool isVerifiedAgain;
    } cases[] = {
        {nullptr, kRefused, false, true}, {nullptr, kMoved, false, true},   {kMoved, nullptr, true, true},
        {kMoved, kMoved, false, false},   {kMoved, kRefused, false, true},  {kRefused, nullptr, true, true},
        {kRefused, kMoved, false, false}, {kRefused, kRefused, true, true},
    };
    formatWith({PinPairRecord{pair(2)}});
    own->setProfile({2});
    for (const auto& each : cases) {
        // Takes the check as a member pointer, so both run through the same steps.
        const auto isLoggedInAfter = [&](void (AuthState::*check)()) {
            // Old faults go before the login and new ones come after it, so the login itself
            // always meets the token's real answers.
            service.clearFaults();
            inTransaction([&] { auth().login(LoginRole::User, asBytes(kPairUserPin)); });
            if (each.counter) service.injectOn("00 CA 01 33 *", Fault::answer(each.counter));
            if (each.state) service.injectOn("80 7E *", Fault::answer(each.state));
            inTransaction([&] { (auth().*check)(); });
            return own->isUserLoggedIn();
        };
        EXPECT_EQ(isLoggedInAfter(&AuthState::syncLoginWithToken), each.survivesALook) << &each - cases;
        EXPECT_EQ(isLoggedInAfter(&AuthState::revalidate), each.isVerifiedAgain) << &each - cases;
    }
}

TEST_F(BareSlot, AnAuthenticatorOnAPairsReferenceIsCheckedAgainstItsOwnState) {
    authenticate(4);
    inTransaction([&] { auth().login(LoginRole::User, asBytes(kUserPin)); });
    changePinElsewhere(1, kSoPin);
    // A change to the officer PIN, reference 1, ends neither the login nor authenticator 4.
    EXPECT_THAT(verifiedAtWork(), ElementsAre(2, 4));
}

TEST_F(BareSlot, PairsGetTheirDirectoriesLinksAndPins) {
    formatWith({PinPairRecord{pair(1)}, PinPairRecord{pair(2)}});
    // Reads the rules from the simulated card's memory, not through the slot, so the slot's own
    // reading code plays no part.
    const auto rules = [&](const sim::Path& path) { return toHex(card().memory.find(path)->rules); };
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1000}), "03 04 04 00 00 00 00 00 82 82 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1000, 0x6005}), "43 04 04 00 00 00 00 FF 82 82 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1101}), "43 04 04 00 00 00 00 FF 04 04 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1101, 0x8002}), "43 FF FF 00 00 00 00 FF 03 00 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1201, 0x1001}), "43 04 FF 00 00 00 00 FF 06 00 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1F01, 0x8002}), "43 04 FF 00 00 00 00 FF 81 00 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1000, 0x6005, 5}), "43 FF 04 00 00 00 00 FF 00 05 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1000, 0x6005, 6}), "43 04 04 00 00 00 00 FF 05 86 00 00 00 00 00");
    EXPECT_EQ(rules({0x3F00, 0x1000, 0x1000, 0xFFF0}), "43 00 04 00 00 00 00 04 00 82 00 00 00 00 82");
    EXPECT_TRUE(sentInOrder({
        "00 24 01 00 26 80 02 00 20 A5 20 F1 1E 11 06 01 02 01 04 01 06 01 14 *",
        "00 24 01 00 26 80 02 00 20 A5 20 F1 1E 11 06 01 01 01 03 01 05 01 14 *",
        "00 24 01 00 26 80 02 00 20 A5 20 F1 1E 11 0C 01 02 01 04 01 06 01 01 01 03 01 05 01 0E *",
        "00 24 01 00 26 80 02 00 20 A5 20 F1 1E 11 04 01 04 01 03 01 16 *",
        "00 D6 00 00 06 70 6D 66 01 01 02",
    }));
    // Reads the list back through the slot, which must give the pairs in the order they were
    // formatted.
    inTransaction([&] { EXPECT_THAT(readPinPairList(*own), ElementsAre(1, 2)); });
}

TEST_F(BareSlot, BadPairsAreRefused) {
    // Checks two pairs together and changes the second, so a rule between pairs, such as the
    // repeated index 3, can be tested too.
    const auto accepts = [&](const std::function<void(PinPairParams&)>& change) {
        PinPairParams pairs[] = {pair(3), pair(5)};
        change(pairs[1]);
        return validatePinPairParams(*own, pairs);
    };
    EXPECT_TRUE(accepts([](auto& p) { p.ulMinUserPinLen = 31; }));
    EXPECT_FALSE(accepts([](auto& p) { p.ulMinUserPinLen = 32; }));
    EXPECT_FALSE(accepts([](auto& p) { p.ulPairIndex = 3; }));
    // Index 5 passes in the first check, so 6 is the first one out of range.
    EXPECT_FALSE(accepts([](auto& p) { p.ulPairIndex = 6; }));
    EXPECT_FALSE(accepts([](auto& p) { p.ulSoPinLen = 5; }));
    EXPECT_FALSE(accepts([](auto& p) { p.ulSoRetryLimit = 2; }));
}

TEST_F(BareSlot, AnAuthenticationKeyComesWithTheNdefMessage) {
    const Bytes value(32, 0x5A);
    // Same id and value as the key below, so the key type alone decides the refusal.
    EXPECT_THROW(formatWith({}, AuthenticationKey{CKK_AES, 3, value}), Pkcs11Exception);
    // Formatting works after the refused attempt. The log must then show the file being created
    // and written before the key command; the question marks stand for bytes that may differ.
    formatWith({}, AuthenticationKey{CKK_MAGMA, 3, value});
    EXPECT_TRUE(
        sentInOrder({"80 7A 02 00", "00 E0 00 00 27 62 25 82 02 10 00 80 02 00 20 83 02 00 F0 85 06 62 02 *",
                     "00 D6 00 00 80 00 ?? 94 ?? 00 *", "80 84 4E 19"}));
}

}  // namespace
}  // namespace quorlet::test
