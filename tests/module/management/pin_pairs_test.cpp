/*
 * Tests tokens that carry several pairs of user and officer PIN, each pair with objects of its own
 * besides the shared ones. The usual path is initialise(), which formats the token with the pairs
 * in `request`, then loginTo(), which chooses a pair for the slot and logs in with its PIN. Index
 * 0 stands for the token's first pair, which is chosen and logged in to like the others but has
 * its PIN from `params`. Later tests look at the commands sent, to see which PIN is verified,
 * checked again or released.
 */
#include "module/management/management_test.h"
#include "support/keys.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

class PinPairs : public ManagementTest {
protected:
    CK_RV initialise() { return slotManage(129, request); }

    // A pair cannot be chosen while the slot has a session, so the sessions go first, and their
    // login with them.
    void choose(CK_ULONG index) {
        closeSessions();
        mustSucceed(slotManage(131, index));
    }

    void loginTo(CK_ULONG index) {
        choose(index);
        openSession();
        // Pair 0 has the user PIN that the initialisation sets, and the added pairs share one PIN
        // from pinPair().
        login(CKU_USER, index == 0 ? kNewUserPin : kPairUserPin);
    }

    // Stores a token object, which outlives the session, so that another pair can look for it
    // later.
    void store(const char* label, const Attributes& more = {}) {
        create(Attributes{{CKA_CLASS, CKO_DATA}, {CKA_TOKEN, true}, {CKA_LABEL, label}}.with(more));
    }

    std::vector<std::string> labels() {
        std::vector<std::string> result;
        for (const auto object : find({{CKA_CLASS, CKO_DATA}}))
            result.push_back(attribute(object, CKA_LABEL).text());
        return result;
    }

    void generate(const char* id, const Attributes& more = {}) {
        generatePair(*this, ecPair().with({{CKA_TOKEN, true}, {CKA_ID, id}}).with(more));
    }

    // False when the key is not visible, when the ID is found twice and when signing fails, so a
    // false result does not tell these apart.
    bool signs(const char* id) {
        const auto keys = find({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_ID, id}});
        return keys.size() == 1 && trySign(*this, CKM_ECDSA, keys.front(), countingBytes(32)) == CKR_OK;
    }

    ExtendedInitParams params = initParams();
    // pinPair() gives each pair a minimum PIN length of 6 and retry limits of 4 for the user and 7
    // for the officer.
    PinPairParams pairs[2] = {pinPair(2), pinPair(5)};
    // Points at `params` and `pairs` of this fixture, so a test can change those and the next
    // initialise() sees it. Restoring `request` alone does not undo such a change.
    CK_VENDOR_INIT_WITH_PIN_PAIRS request{in(kSoPin), lengthOf(kSoPin), &params, pairs,
                                          2,          CK_FALSE,         nullptr, 0};
};

TEST_F(PinPairs, EachSeesItsOwnObjectsAndTheSharedOnes) {
    ASSERT_OK(initialise());
    loginTo(0);
    store("first public");
    store("first private", {{CKA_PRIVATE, true}});
    store("shared public", {{0x80008000, true}});
    store("shared private", {{0x80008000, true}, {CKA_PRIVATE, true}});

    loginTo(2);
    EXPECT_THAT(labels(), UnorderedElementsAre("shared public", "shared private"));
    store("second", {{CKA_PRIVATE, true}});

    // The choice belongs to the slot, and outlasts both the connection and the card.
    closeSessions();
    settle();
    service.pullCard();
    // Lets the removal be noticed before the card returns.
    settle();
    service.reinsertCard();
    openSession();
    // The first pair's PIN fails, which shows that pair 2 is still the chosen one.
    EXPECT_EQ(tryLogin(CKU_USER, kNewUserPin), CKR_PIN_INCORRECT);
    login(CKU_USER, kPairUserPin);
    EXPECT_THAT(labels(), UnorderedElementsAre("second", "shared public", "shared private"));

    loginTo(0);
    EXPECT_THAT(labels(),
                UnorderedElementsAre("first public", "first private", "shared public", "shared private"));
}

TEST_F(PinPairs, AreListedAndOnlyAListedOneCanBeChosen) {
    CK_ULONG indices[3] = {};
    CK_VENDOR_PIN_PAIR_LIST list{indices, 3};
    ASSERT_OK(slotManage(130, list));
    EXPECT_EQ(CK_ULONG{list.ulCount}, 0U);

    ASSERT_OK(initialise());
    list = {indices, 1};
    EXPECT_EQ(slotManage(130, list), CKR_BUFFER_TOO_SMALL);
    // The refused call left the needed count of 2 in `list`, so the same structure now has enough
    // room.
    ASSERT_OK(slotManage(130, list));
    EXPECT_THAT(indices, ElementsAre(2, 5, 0));

    // 0x102 would pass for the listed pair 2 if it were cut to a byte.
    for (CK_ULONG absent : {1, 6, 0x102}) EXPECT_EQ(slotManage(131, absent), CKR_ARGUMENTS_BAD);
    sim::File& file = *card().memory.find({0x3F00, 0x1000, 0x1000, 0xFFF0});
    // The list names pair 0xC8, but the card has nothing for it. That is a fault of the card, not
    // of the argument.
    file.content = hex("70 6D 66 01 02 C8");
    EXPECT_EQ(slotManage(131, CK_ULONG{0xC8}), CKR_DEVICE_ERROR);
    // The fourth byte of the header is 2 instead of 1, and such a list is not read at all.
    file.content = hex("70 6D 66 02 02 05");
    EXPECT_EQ(slotManage(130, list), CKR_FUNCTION_FAILED);
    openSession();
    EXPECT_EQ(slotManage(131, CK_ULONG{0}), CKR_SESSION_EXISTS);
}

TEST_F(PinPairs, AListOfTheHeaderAloneHoldsNone) {
    ASSERT_OK(initialise());
    sim::File& file = *card().memory.find({0x3F00, 0x1000, 0x1000, 0xFFF0});
    CK_ULONG indices[2] = {9, 9};
    CK_VENDOR_PIN_PAIR_LIST list{indices, 2};
    file.content = hex("70 6D 66 01");
    // The simulated file keeps its size apart from its content, so both have to shrink together.
    file.size = file.content.size();
    ASSERT_OK(slotManage(130, list));
    EXPECT_EQ(CK_ULONG{list.ulCount}, 0U);
    EXPECT_THAT(indices, ElementsAre(9, 9));
    // The first pair is never listed, yet it can be chosen even when the list is empty.
    EXPECT_OK(slotManage(131, CK_ULONG{0}));
    EXPECT_EQ(slotManage(131, CK_ULONG{2}), CKR_ARGUMENTS_BAD);

    file.content.pop_back();
    file.size = file.content.size();
    EXPECT_EQ(slotManage(130, list), CKR_FUNCTION_FAILED);
    // With the header one byte short, even the choice of the first pair fails, so the list is read
    // for that too.
    EXPECT_EQ(slotManage(131, CK_ULONG{0}), CKR_FUNCTION_FAILED);
}

TEST_F(PinPairs, UnderAnotherPairTheTokensOwnBusinessIsNotSupported) {
    ASSERT_OK(initialise());
    loginTo(5);
    CK_ULONG number = 0;
    EXPECT_EQ(vendor->C_EX_GetJournal(slot, nullptr, &number), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(vendor->C_EX_GetDriveSize(slot, &number), CKR_FUNCTION_NOT_SUPPORTED);
    for (const CK_ULONG mode : {1, 6, 7, 129})
        EXPECT_EQ(tokenManage(mode, number), CKR_FUNCTION_NOT_SUPPORTED);
    // Not the whole of tokenManage is closed to another pair: this mode still works.
    EXPECT_OK(tokenManage(130, CK_VENDOR_MANAGEMENT_DATA{}));
}

TEST_F(PinPairs, MarkedOnesAreExpiredUntilChanged) {
    const std::string_view secret = "secret";
    request.markForChange = CK_TRUE;
    request.pSecret = in(secret);
    request.ulSecretLen = lengthOf(secret);
    ASSERT_OK(initialise());
    // The secret goes out first, as the bytes 73 to 74 behind A6 06. Four commands with 01 62
    // follow, as many as there are marked PINs in two pairs, and the officer's rights are dropped
    // at the end.
    EXPECT_TRUE(sent({"00 20 00 01 09 6F 66 66 69 63 65 72 2D 31", "00 DA 01 61 08 A6 06 73 65 63 72 65 74",
                      "00 DA 01 62 04 20 00 00 00", "00 DA 01 62 04 10 00 00 00",
                      "00 DA 01 62 04 00 08 00 00", "00 DA 01 62 04 00 04 00 00", "00 CA 01 63 00",
                      "00 DA 01 63 08 03 06 55 01 01 58 01 01", "80 40 00 00 00"}));

    // The first pair is not marked, so its user PIN has not expired.
    EXPECT_OK(slotManage(7, CK_USER_TYPE{CKU_USER}));
    choose(2);
    EXPECT_EQ(slotManage(7, CK_USER_TYPE{CKU_USER}), CKR_PIN_EXPIRED);
    loginTo(2);
    // The login itself succeeds with an expired PIN; it is the work after it that is refused.
    EXPECT_EQ(tryFind({}), CKR_PIN_EXPIRED);
    ASSERT_OK(setPin(*this, kPairUserPin, "my-own-pin"));
    EXPECT_OK(slotManage(7, CK_USER_TYPE{CKU_USER}));
    // The user's change lifts the mark of the user PIN alone.
    EXPECT_EQ(slotManage(7, CK_USER_TYPE{CKU_SO}), CKR_PIN_EXPIRED);

    // A size larger than the structure is accepted and comes back as the real size. The user PIN
    // has its 4 tries and the officer PIN its 7, as pinPair() set them.
    CK_VENDOR_PIN_PAIR_STATUS status{.ulSize = 400, .ulPairIndex = 2};
    ASSERT_OK(slotManage(146, status));
    EXPECT_THAT((std::vector<CK_ULONG>{status.ulSize, status.ulUserRetriesLeft, status.ulSoRetriesLeft,
                                       status.userPinMarked, status.soPinMarked}),
                ElementsAre(sizeof status, 4, 7, CK_FALSE, CK_TRUE));
}

TEST_F(PinPairs, ABadRequestIsRefusedBeforeTheFormat) {
    const Blob secret(250, 'x');
    const std::function<void()> spoilers[] = {
        [&] { request.pParams = nullptr; },
        [&] { request.pPairs = nullptr; },
        [&] { pairs[1].ulPairIndex = 2; },
        [&] { pairs[1].ulPairIndex = 6; },
        [&] { pairs[1].ulSoRetryLimit = 2; },
        [&] { pairs[1].ulUserPinLen = 5; },
        [&] { pairs[1].ulMinSoPinLen = 32; },
        [&] {
            // The shorter secret of the previous test was accepted with the same mark; 250 bytes
            // are too many.
            request = {in(kSoPin), lengthOf(kSoPin), &params,    pairs,
                       2,          CK_TRUE,          in(secret), lengthOf(secret)};
        },
    };
    const auto good = request;
    for (const auto& spoil : spoilers) {
        spoil();
        EXPECT_EQ(initialise(), CKR_ARGUMENTS_BAD) << &spoil - spoilers;
        request = good;
        // `good` holds a pointer to the pairs and not their values, so the second pair has to be
        // rebuilt by hand.
        pairs[1] = pinPair(5);
    }
    openSession();
    EXPECT_EQ(initialise(), CKR_SESSION_EXISTS);
    // No PIN was tried and no format begun, so the token kept its contents through all of these
    // refusals.
    EXPECT_EQ(countSent("00 20 *") + countSent("80 7A *"), 0U);

    sim::Model older = sim::model();
    // Firmware 29 cannot mark PINs for change, but it still takes pairs that are not marked.
    older.deviceInfo->at(9) = 29;  // the firmware
    useToken(sim::makeToken(older));
    request.markForChange = CK_TRUE;
    EXPECT_EQ(initialise(), CKR_FUNCTION_NOT_SUPPORTED);
    request.markForChange = CK_FALSE;
    EXPECT_OK(initialise());
}

TEST_F(PinPairs, NoFailureLeavesTheOfficerVerified) {
    request.ulPairCount = 1;
    request.markForChange = CK_TRUE;
    for (const char* refused : {"80 7A *", "00 E0 *", "00 24 *", "00 DA 01 62 *", "00 DA 01 63 *"}) {
        // Each refusal comes at a different step and may leave the token half formatted, so the
        // next one starts with another token.
        useToken("vel");
        service.injectOn(refused, Fault::answer("6F 00"));
        EXPECT_EQ(initialise(), CKR_DEVICE_ERROR) << refused;
        // Dropping the rights has to be the last command, whichever step failed.
        EXPECT_EQ(commands().back(), "80 40 00 00 00") << refused;
        EXPECT_THAT(card().state.verified, IsEmpty());
    }
}

TEST_F(PinPairs, EachSignsWithItsOwnKeysAndTheSharedOnes) {
    ASSERT_OK(initialise());
    loginTo(0);
    generate("first");
    loginTo(2);
    generate("second");
    generate("shared", {{CKA_VENDOR_SHARED_BY_PIN_PAIRS, true}});

    // Chooses the pair again after generating, so the keys are looked up in a new session with a
    // login of its own.
    loginTo(2);
    EXPECT_THAT((std::array{signs("first"), signs("second"), signs("shared")}),
                ElementsAre(false, true, true));
    loginTo(0);
    EXPECT_THAT((std::array{signs("first"), signs("second"), signs("shared")}),
                ElementsAre(true, false, true));
}

TEST_F(PinPairs, EmptyingOneLeavesTheKeysOfAnother) {
    ASSERT_OK(initialise());
    loginTo(0);
    generate("first");
    loginTo(2);
    generate("second");
    generate("shared", {{CKA_VENDOR_SHARED_BY_PIN_PAIRS, true}});

    closeSessions();
    // Pair 2 is still chosen here, and formatting the whole token is not open to it.
    EXPECT_EQ(format(*this, initParams(), kNewSoPin), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(setLocalPin(*this, 20, kNewUserPin, "local-pin"), CKR_FUNCTION_NOT_SUPPORTED);
    ASSERT_OK(initToken(*this, kPairSoPin));
    // One entry is left, in line with the single key that can still sign at the end.
    EXPECT_EQ(card().memory.find({0x3F00, 0x1000, 0x1000, 0x6002})->children.size(), 1U);
    openSession();
    login(CKU_SO, kPairSoPin);
    // Emptying the pair takes its user PIN along, so its officer has to set one before loginTo(2)
    // can work.
    ASSERT_OK(initPin(*this, kPairUserPin));

    loginTo(2);
    EXPECT_THAT(find({{CKA_ID, "second"}}), IsEmpty());
    loginTo(0);
    EXPECT_TRUE(signs("first"));
    // The shared key was generated under pair 2 and goes with it, although the first pair could
    // use it.
    EXPECT_THAT(find({{CKA_ID, "shared"}}), IsEmpty());
}

TEST_F(PinPairs, TheFirstCanBeChosenAgainWhenTheChosenOneIsGone) {
    ASSERT_OK(initialise());
    choose(5);
    // The members left out are zero, so this formats the token without any added pair while the
    // slot still has pair 5 chosen. The officer PIN is the new one, because the first
    // initialisation replaced it.
    request = {in(kNewSoPin), lengthOf(kNewSoPin), &params};
    EXPECT_EQ(initialise(), CKR_DEVICE_ERROR) << "the last step looks for the directory of the chosen pair";
    loginTo(0);
    EXPECT_NO_THROW(store("usable"));
}

TEST_F(PinPairs, TheOfficerOfPairOneHasNoRights) {
    pairs[0] = pinPair(1);
    ASSERT_OK(initialise());
    choose(1);
    // Pair 1 is set up and chosen without an error, and its officer can log in below. It is the
    // use of the officer's rights that fails each time.
    EXPECT_EQ(initToken(*this, kPairSoPin), CKR_USER_NOT_LOGGED_IN);
    openSession();
    login(CKU_SO, kPairSoPin);
    EXPECT_EQ(initPin(*this, "another-pin"), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(setPin(*this, kPairSoPin, "another-pin"), CKR_USER_NOT_LOGGED_IN);
}

// A digest on the token holds the card, so the logout comes inside the transaction that verified the pair.
TEST_F(PinPairs, ALogoutReleasesThePairsOwnPinToo) {
    ASSERT_OK(initialise());
    loginTo(2);
    ASSERT_OK(p11->C_DigestInit(session, Mech{CKM_GOSTR3411}.get()));
    // Storing makes the card verify the pair's own PIN besides the one all pairs share, so the
    // logout has two to release: 02 and 86.
    store("while digesting");
    clearLog();
    logout();
    EXPECT_TRUE(sentExactly({"80 40 00 02 00", "80 40 00 86 00"}));
    EXPECT_THAT(card().state.verified, IsEmpty());
}

// The counter that every PIN change moves saves the look at the pair's own PIN while it stands still. When
// it has moved, the PIN's own state decides: a change of another PIN keeps the login, one of this PIN
// ends it before its old value is tried.
TEST_F(PinPairs, APairsLoginIsCheckedByTheSharedCounterFirst) {
    ASSERT_OK(initialise());
    loginTo(2);
    clearLog();
    store("counter still");
    EXPECT_TRUE(sentInOrder({"00 CA 01 33 04", "00 20 00 86 *"}));
    EXPECT_EQ(countSent("80 7E *"), 0U);

    // Plays a second program at the same card. The log is cleared last, so the expectations see
    // the module's commands alone.
    const auto changeElsewhere = [&](sim::PinReference reference, std::string_view from,
                                     std::string_view to) {
        sim::Terminal other = otherClient();
        other.verify(reference, from);
        other.changePin(reference, to);
        other.dropRights();
        clearLog();
    };
    // PIN 2 is not the pair's own, so the counter moves and costs one more look, but the login
    // survives.
    changeElsewhere(2, kNewUserPin, "moved-elsewhere");
    store("counter moved");
    EXPECT_TRUE(sentInOrder({"00 CA 01 33 04", "80 7E 33 01 04", "00 20 00 86 *"}));

    // PIN 6 belongs to pair 2 and appears as 86 in the commands.
    changeElsewhere(6, kPairUserPin, "pair-moved");
    EXPECT_THAT(find({{CKA_CLASS, CKO_DATA}, {CKA_PRIVATE, true}}), IsEmpty());
    EXPECT_TRUE(sentInOrder({"00 CA 01 33 04", "80 7E 33 01 04"}));
    // The old value is not tried, so the changed PIN loses none of its retries.
    EXPECT_EQ(countSent("00 20 *"), 0U);
    EXPECT_EQ(sessionInfo().state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(PinPairs, NothingStaysVerifiedWhicheverCommandOfALoginFails) {
    ASSERT_OK(initialise());
    const auto call = [&] {
        const CK_RV rv = tryLogin(CKU_USER, kPairUserPin);
        // The write after the login is part of the call under test, so failures among its commands
        // are covered as well.
        return rv == CKR_OK ? setName(*this) : rv;
    };
    // The last argument prepares a run: it chooses the pair and opens a session without a login,
    // so that the login itself falls within the call.
    expectNothingStaysVerified(*this, call, [&] {
        choose(2);
        openSession();
    });
}

}  // namespace
}  // namespace quorlet::test
