/*
 * Checks the two ways to set up a token: format, which builds the file tree and both PINs anew,
 * and initToken, which deletes the contents but keeps the officer's PIN. Both are refused while a
 * session is open, so the tests close theirs first or never open one. Results are judged by return
 * codes, by the commands that the card was sent and by the simulated card's memory. A second
 * terminal puts files and keys on the card without the module's knowledge, and injected faults
 * show what is left when a step fails.
 */
#include "module/slots/pin_calls.h"

namespace quorlet::test {
namespace {

class Initialisation : public ModuleTest {
protected:
    // Opens no session, since an open one would make initToken and format answer
    // CKR_SESSION_EXISTS.
    void start() override { initialize(); }

    // One file in each place that C_InitToken empties.
    void fillToken() {
        sim::Terminal other = otherClient();
        other.verify(1, kSoPin);
        other.verify(2, kUserPin);
        for (const char* directory :
             {"1000 1001", "1000 1001 8001", "1000 1001 8001 8001", "1000 1001 8002", "1000 1001 1001"}) {
            other.select(directory);
            other.createFile(0x0101, hex("01"));
        }
        other.select("1000 1002");
        other.createFile(0xFFFE, hex("01"));
        other.select("1000 1002");
        other.createDirectory(0x0A00);
        other.createFile(0x0A01, hex("01"));
        for (const char* kind : {"13 20 00 00 00 00", "03 20 00 00 00 00", "02 02 00 00 00 00"}) {
            // The three objects share id 5, which is the one that hasPrivateKey looks for.
            other.createObject(5, 32, kind, sim::Terminal::kOpenRules);
        }
        other.dropRights();
    }
    // Reads the card's memory directly, so a key that the module no longer lists still counts as
    // present.
    bool hasPrivateKey() { return card().memory.findObject(sim::ObjectKind::PrivateKey, 5) != nullptr; }
};

using TokenLife = OnEveryModel<Initialisation>;
QUORLET_ON_EVERY_MODEL(TokenLife);

TEST_P(TokenLife, FromTheFactoryThroughALockedPinToANewOwner) {
    useToken(GetParam(), sim::Condition::Blank);
    ASSERT_OK(format(*this));
    EXPECT_EQ(trimmed(tokenInfo().label), "Fresh");
    EXPECT_EQ(+tokenInfo().flags, 0x40DU);

    openSession();
    // Formatting has set kNewUserPin, so kUserPin is wrong here. Three tries use up the counter,
    // after which even the right PIN is refused until the officer unblocks it. Unblocking keeps
    // the PIN's value, as the later login shows.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(tryLogin(CKU_USER, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(tryLogin(CKU_USER, kNewUserPin), CKR_PIN_LOCKED);
    login(CKU_SO, kNewSoPin);
    ASSERT_OK(vendor->C_EX_UnblockUserPIN(session));
    logout();

    login(CKU_USER, kNewUserPin);
    ASSERT_OK(setPin(*this, kNewUserPin, "second-pin"));
    const std::string name(40, 'n');
    ASSERT_OK(setName(*this, name));
    EXPECT_EQ(tokenName(*this), card().model.can(sim::Ability::LabelObject) ? name.substr(0, 31) : name);
    const Attributes data{{CKA_CLASS, CKO_DATA}, {CKA_TOKEN, true}};
    for (const bool isPrivate : {false, true}) create(data.with({{CKA_PRIVATE, isPrivate}}));

    EXPECT_EQ(initToken(*this, kNewSoPin), CKR_SESSION_EXISTS);
    EXPECT_EQ(format(*this), CKR_SESSION_EXISTS);
    ASSERT_OK(p11->C_CloseSession(session));
    ASSERT_OK(initToken(*this, kNewSoPin));
    EXPECT_EQ(trimmed(tokenInfo().label), "Emptied");

    openSession();
    // Emptying the token has also replaced the user's PIN, so the old one no longer works. The
    // officer's PIN has survived and is needed to set a new one.
    EXPECT_EQ(tryLogin(CKU_USER, "second-pin"), CKR_PIN_INCORRECT);
    login(CKU_SO, kNewSoPin);
    ASSERT_OK(initPin(*this, "third-pin"));
    logout();
    ASSERT_OK(tryLogin(CKU_USER, "third-pin"));
    // Searched while the user is logged in, since otherwise the private object could be hidden
    // rather than gone.
    EXPECT_THAT(find(data), testing::IsEmpty());
    create(data);
    reconnect();
    EXPECT_EQ(find(data).size(), 1U);
}

// The simulator builds its ready tokens from a table of its own.
TEST_P(TokenLife, FormattingMakesTheTreeThatOtherSoftwareExpects) {
    // A copy, not a reference: formatting is about to rebuild the tree in place.
    const sim::File expected = *card().memory.find({0x3F00});
    ASSERT_OK(format(*this, initParams("Simulated token")));
    sim::File made = *card().memory.find({0x3F00});
    if (sim::File* minidriver = made.child(0x1000)->child(0x1002)->child(0xFFF0)) {
        // These four files are not in the simulator's own table, so they are taken out before the
        // trees are compared. The work is done on a copy, and only on models that have this
        // directory.
        EXPECT_EQ(minidriver->children.remove_if([](const sim::File& file) { return !file.isDirectory(); }),
                  4U);
    }
    EXPECT_EQ(made, expected);
}

TEST_F(Initialisation, FormattingSendsItsStepsInOrder) {
    useToken("ky");
    ExtendedInitParams params = initParams("");
    params.ulSmMode = CKV_VENDOR_SM_ENABLED;
    ASSERT_OK(format(*this, params));
    // The officer's PIN is verified before 80 7A is sent. The test of bad parameters counts on
    // this order: a wrong PIN must stop the call before that command.
    EXPECT_TRUE(sent({"00 CA 01 01 26", "80 40 00 00 00", "00 20 00 01 08 31 33 35 37 32 34 36 38",
                      "80 7A 00 00", "00 E0 00 00 1F 62 1D 82 02 38 00 80 02 00 10 83 02 3F 00 *"}));
    // Neighbouring literals without a comma form one command: the 27 (hex for 39) counts the bytes
    // of both lines. Each PIN is created and then given its value, 01 before 02, and the new 01 is
    // verified before the work goes on.
    EXPECT_TRUE(
        sent({"00 E0 00 00 27 62 25 82 02 10 00 80 02 00 09 83 02 00 01 85 06 01 07 00 55 00 00"
              "86 0F 43 FF 01 00 00 00 00 FF 00 00 00 00 00 00 00",
              "00 24 01 01 0F 80 02 00 09 A5 09 6F 66 66 69 63 65 72 2D 31",
              "00 E0 00 00 27 62 25 82 02 10 00 80 02 00 08 83 02 00 02 85 06 01 06 00 33 00 00"
              "86 0F 43 01 03 00 00 00 00 FF 00 00 00 00 00 00 00",
              "00 24 01 02 *", "80 40 00 00 00", "00 A4 00 04 02 3F 00", "80 87 02 01", "80 84 4E 19",
              "00 20 00 01 *", "00 84 00 00 10"}));
    EXPECT_TRUE(
        sent({"00 D6 00 00 38 FD 94 21 6E 01 00 08 00 04 6D 73 63 70 01 13 00 26 00 01 00"
              "06 63 61 72 64 69 64 01 10 00 01 00 06 63 61 72 64 63 66 01 11 00 01 00"
              "08 63 61 72 64 61 70 70 73 01 12 00",
              "80 40 00 00 00", "00 20 00 01 *", "80 41 00 00 27 *", "80 40 00 00 00", "00 20 00 02 *",
              "00 A4 08 04 04 10 00 10 01 *"}));
}

TEST_F(Initialisation, BadParametersAreRefusedBeforeTheTokenIsTouched) {
    using Params = ExtendedInitParams;
    const std::function<void(Params&)> spoilers[] = {
        [](Params& p) { p.ulSize += 1; },
        [](Params& p) { p.pSoPin = nullptr; },
        [](Params& p) { p.ulUserPinLen = 250; },
        [](Params& p) { p.ulMinUserPinLen = 5; },
        [](Params& p) { p.ulMinSoPinLen = p.ulSoPinLen + 1; },
        [](Params& p) { p.ulMinUserPinLen = p.ulUserPinLen = 32; },
        [](Params& p) { p.userPinChangeRights = 0; },
        [](Params& p) { p.userPinChangeRights = 4; },
        [](Params& p) { p.ulSoRetryLimit = 2; },
        [](Params& p) { p.ulUserRetryLimit = 11; },
        [](Params& p) { p.ulSmMode = 2; },
        [](Params& p) { p.ulSmMode = CKV_VENDOR_SM_UNSUPPORTED; },
    };
    for (const auto& spoil : spoilers) {
        // Fresh parameters for each round, so that the one changed field alone explains the
        // refusal.
        Params params = initParams();
        spoil(params);
        EXPECT_EQ(format(*this, params), CKR_ARGUMENTS_BAD) << &spoil - spoilers;
    }
    EXPECT_EQ(vendor->C_EX_InitToken(slot, in(kSoPin), 8, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(format(*this, initParams(), {}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(format(*this, initParams(), "12345"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(countSent("00 20 *"), 0U);
    EXPECT_EQ(format(*this, initParams(), kWrongPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(countSent("80 7A *"), 0U);

    useToken("mora");
    Params shorter = initParams();
    // A caller may pass a shorter structure. The size now ends before ulSmMode, so the value 2,
    // refused above, is not looked at. A minimum PIN length of 1 passes on this model, while the
    // token above refused 5.
    shorter.ulSize = offsetof(Params, ulSmMode);
    shorter.ulSmMode = 2;
    shorter.ulMinUserPinLen = 1;
    EXPECT_OK(format(*this, shorter));
}

TEST_F(Initialisation, OnlyABlockedOfficersPinIsRepaired) {
    ExtendedInitParams params = initParams();
    params.ulRepair = 1;
    EXPECT_EQ(format(*this, params, {}), CKR_ARGUMENTS_BAD);
    setTriesLeft(card(), 1, 0);
    EXPECT_EQ(format(*this), CKR_PIN_LOCKED);
    EXPECT_OK(format(*this, params, {}));
    EXPECT_TRUE(sent({"80 40 00 00 00", "80 8A 00 00"}));

    // A format that was cut short leaves no SO PIN at all.
    service.injectOn("00 E0 *", Fault::answer("65 81"), 1, 3);
    EXPECT_EQ(format(*this, initParams(), kNewSoPin), CKR_GENERAL_ERROR);
    EXPECT_EQ(format(*this, initParams(), kNewSoPin), CKR_DEVICE_ERROR);
    EXPECT_OK(format(*this, params, {}));

    useToken("qvsc");
    setTriesLeft(card(), 1, 0);
    EXPECT_EQ(format(*this, params, {}), CKR_ACTION_PROHIBITED);
}

TEST_F(Initialisation, EmptyingDeletesAllThatItHasTheRightTo) {
    const sim::File tree = *card().memory.find({0x3F00});
    fillToken();
    sim::Terminal other = otherClient();
    other.verify(2, kUserPin);
    other.createObject(6, 32, "02 02 00 00 00 00", "40 000000000000FF 00000000000000");
    other.dropRights();

    // The label is the one that the simulator's ready token has, so that the trees can be equal.
    ASSERT_OK(initToken(*this, kSoPin, "Simulated token"));
    // The key with id 6 may not be deleted. Removing exactly one such key here proves that it
    // survived and makes the trees comparable. The directory put back from the copy below is
    // thereby left out of the comparison.
    EXPECT_EQ(
        card().memory.find({0x3F00, 0x1000, 0x1000, 0x6003})->children.remove_if([](const sim::File& key) {
            return key.id == 6;
        }),
        1U);
    *card().memory.find({0x3F00, 0x1000, 0x1000, 0x1000}) =
        *sim::File{tree}.child(0x1000)->child(0x1000)->child(0x1000);
    EXPECT_EQ(*card().memory.find({0x3F00}), tree);
}

// What stays in the user's directory is listed in its object directory, so that a search finds it again.
TEST_F(Initialisation, AFileThatMayNotBeDeletedIsListedInTheObjectDirectory) {
    sim::Terminal other = otherClient();
    other.verify(2, kUserPin);
    other.select("1000 1001");
    other.createFile(0x0105, hex("01"), "40 000000000000FF 00000000000000");
    other.dropRights();
    ASSERT_OK(initToken(*this));
    const sim::File* directory = card().memory.find({0x3F00, 0x1000, 0x1001, 0x8000});
    ASSERT_NE(directory, nullptr);
    const Blob listed = hex("52 50 01 00 00 01 05 01 00 00");
    // Has to stop the test, because taking first() of more bytes than the span holds is undefined.
    ASSERT_GE(directory->content.size(), listed.size());
    EXPECT_TRUE(std::ranges::equal(std::span{directory->content}.first(listed.size()), listed))
        << toHex(directory->content);
}

TEST_F(Initialisation, EmptyingNeverReportsSuccessWhileAKeySurvives) {
    fillToken();
    forEachCommand(Fault::answer("6F 00"), {.call = [&] { return initToken(*this); },
                                            .check =
                                                [&](CK_RV rv) {
                                                    // A reported failure may leave things half done.
                                                    // Only CKR_OK promises that the key is gone and the
                                                    // label written.
                                                    if (rv != CKR_OK) return;
                                                    EXPECT_FALSE(hasPrivateKey());
                                                    EXPECT_EQ(trimmed(tokenInfo().label), "Emptied");
                                                }});
}

TEST_F(Initialisation, AWrongOfficersPinDeletesNothing) {
    fillToken();
    EXPECT_EQ(initToken(*this, "12345"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(p11->C_InitToken(slot, in(kSoPin), 8, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(initToken(*this, kWrongPin), CKR_PIN_INCORRECT);
    // Of the three calls only the one with a PIN of valid length reaches the verification, and
    // nothing is deleted after it fails.
    EXPECT_TRUE(sent({"80 40 00 00 00", "00 20 00 01 *", "80 40 00 00 00", "80 40 00 00 00"}));
    EXPECT_TRUE(hasPrivateKey());
}

TEST_F(Initialisation, ARefusedRandomPinIsDrawnAgainButNotForever) {
    service.injectOn("00 24 *", Fault::answer("6F 8D"), 2);
    EXPECT_OK(initToken(*this));
    // Two refused PINs and the accepted one make three draws of 32 random bytes. When the refusals
    // never stop, the call has to give up with an error instead of looping.
    EXPECT_EQ(countSent("00 84 00 00 20"), 3U);
    service.injectOn("00 24 *", Fault::answer("6F 8C"), sim::Service::kAlways);
    EXPECT_EQ(initToken(*this), CKR_DEVICE_ERROR);
}

TEST_F(Initialisation, AFailedLabelIsReportedAfterTheRestIsDone) {
    useToken("ky6");
    fillToken();
    // Injected twice, once for initToken and once for format. Both go on after the failed label:
    // the key is gone, and the new user PIN works.
    service.injectOn("00 DA 01 50 *", Fault::answer("6A 84"), 2);
    EXPECT_EQ(initToken(*this), CKR_DEVICE_MEMORY);
    EXPECT_FALSE(hasPrivateKey());
    EXPECT_EQ(format(*this), CKR_DEVICE_MEMORY);
    openSession();
    EXPECT_OK(tryLogin(CKU_USER, kNewUserPin));
}

}  // namespace
}  // namespace quorlet::test
