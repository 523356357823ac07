/*
 * Exercises C_EX_TokenManage, whose modes work on a session and depend on who is logged in, and
 * checks both the result and the commands that the simulated card receives. TokenManage covers
 * single settings, their access rights, expired PINs and reading the management data.
 * ManagementBatch first initialises a token with PIN pairs, then sends storage layouts and root
 * certificates as one batch that is opened, filled and closed. Refusals are paired with counts of
 * sent commands, so clearLog has to run before the calls being judged and after any log-in or
 * setup.
 */
#include "module/management/management_test.h"
#include "module/objects/sample_objects.h"

namespace quorlet::test {
namespace {

class TokenManage : public ManagementTest {
protected:
    void start() override {
        ManagementTest::start();
        openSession();
    }

    CK_RV setSecret(CK_ULONG selector, std::string_view secret) {
        return tokenManage(5, CK_VENDOR_SECRET{selector, in(secret), lengthOf(secret)});
    }
};

TEST_F(TokenManage, EachSettingSendsItsCommandAndRefusesOtherValues) {
    struct Case {
        CK_ULONG mode;
        CK_ULONG value;
        const char* command;
    };
    login(CKU_SO);
    // The value ends up in the command: 70 is 46 in hexadecimal. For PINs the numbers differ
    // between the two sides, as CKU_USER (1) becomes reference 02 and CKU_SO (0) becomes 01.
    for (auto [mode, value, command] : {
             Case{1, 70, "80 55 00 00 01 46"},
             {2, 1, "80 55 02 01"},
             {3, 0, "00 DA 01 60 02 A6 00"},
             {3, 1, "00 DA 01 61 02 A6 00"},
             {4, CKU_USER, "00 24 01 02 06 80 02 00 00 A5 00"},
             {6, CKU_USER, "00 DA 01 62 04 02 00 00 00"},
             {6, CKU_SO, "00 DA 01 62 04 01 00 00 00"},
             {4, CKU_SO, "00 24 01 01 06 80 02 00 00 A5 00"},
         }) {
        // Without this, a command left over from an earlier case could satisfy the check.
        clearLog();
        EXPECT_OK(tokenManage(mode, value)) << command;
        EXPECT_TRUE(sent({command}));
    }

    startSession();
    login(CKU_SO);
    clearLog();
    // 71 is one over the accepted 70, and 0x100 would turn into a valid 0 if it were cut to a byte
    // before the check. Modes 0 and 7 do not exist. The first entry spells out the type that the
    // others take.
    for (auto [mode, value] : {std::array<CK_ULONG, 2>{1, 71},
                               {1, 0x100},
                               {2, 2},
                               {3, 2},
                               {4, 2},
                               {4, 32},
                               {6, 2},
                               {0, 0},
                               {7, 0}}) {
        EXPECT_EQ(tokenManage(mode, value), CKR_ARGUMENTS_BAD) << mode << ' ' << value;
    }
    // An unknown selector, five characters and 250 characters are refused in turn; the next test
    // shows that selector 1 with six characters is accepted.
    EXPECT_EQ(setSecret(2, "secret"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setSecret(1, "short"), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(setSecret(1, std::string(250, 'x')), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(tokenManage(5, CK_VENDOR_SECRET{1, nullptr, 6}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(countSent("80 55 *") + countSent("00 DA *") + countSent("00 24 *"), 0U);

    ASSERT_OK(setLocalPin(*this, 5, kUserPin, "local-pin"));
    clearLog();
    // 5 is a valid local PIN, so this request does reach the card, unlike the ones above. The PIN
    // is selected by its path first and then addressed with reference 00, and the refusal comes
    // after that.
    EXPECT_EQ(tokenManage(4, CK_ULONG{5}), CKR_USER_NOT_LOGGED_IN)
        << "only its holder may change a local PIN";
    EXPECT_TRUE(sent({"00 A4 08 ?? 08 10 00 10 00 60 05 00 05 *", "00 24 01 00 06 80 02 00 00 A5 00"}));
}

TEST_F(TokenManage, ASecretIsSetAndShowsInTheCapabilities) {
    // Looks the feature object up again on each call, so that the flag reflects the latest change.
    const auto isSet = [&] {
        const auto feature =
            findOne({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, CKH_VENDOR_CAPABILITIES}});
        return attribute(feature, CKA_VENDOR_DEVICE_FLAG_1).flag();
    };
    login(CKU_SO);
    EXPECT_FALSE(isSet());
    ASSERT_OK(setSecret(1, "secret"));
    // A6 06 introduces the six characters of the secret, and 08 is their length plus those two
    // bytes.
    EXPECT_TRUE(sent({"00 DA 01 61 08 A6 06 73 65 63 72 65 74"}));
    EXPECT_TRUE(isSet());
    // Mode 3 with value 1 writes the same object 01 61 with an empty A6 00, which removes the
    // secret and with it the flag.
    ASSERT_OK(tokenManage(3, CK_ULONG{1}));
    EXPECT_FALSE(isSet());
}

TEST_F(TokenManage, EachModeAsksForItsRights) {
    // Mode 5 reads the most: a selector of 0, and no secret.
    const auto expectAll = [&](std::initializer_list<CK_ULONG> modes, CK_RV rv) {
        for (const CK_ULONG mode : modes) EXPECT_EQ(tokenManage(mode, CK_VENDOR_SECRET{}), rv) << mode;
    };
    // A null argument is refused before rights are looked at, as nobody is logged in yet. Even
    // mode 130, which needs no log-in, insists on it.
    for (const CK_ULONG mode : {1, 129, 130})
        EXPECT_EQ(vendor->C_EX_TokenManage(session, mode, nullptr), CKR_ARGUMENTS_BAD);
    expectAll({1, 2, 3, 4, 5, 6, 129}, CKR_USER_NOT_LOGGED_IN);
    login();
    // The user's log-in is not enough for modes 3 and 5. The count below has to come before modes
    // 1 and 2 succeed, since those send commands.
    expectAll({3, 5}, CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(countSent("80 55 *") + countSent("00 DA *") + countSent("00 24 *"), 0U);
    expectAll({1, 2}, CKR_OK);
    openSession(0);
    // The read-only session is reported ahead of missing rights: modes 3 and 5 gave
    // CKR_USER_NOT_LOGGED_IN a moment ago.
    expectAll({1, 2, 3, 4, 5, 6, 129}, CKR_SESSION_READ_ONLY);
    useToken("mora");
    // Mode 7 is unknown and gives CKR_ARGUMENTS_BAD elsewhere, so here the model is judged before
    // the mode.
    expectAll({1, 7, 130}, CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(TokenManage, AMarkedPinIsExpiredUntilItIsChanged) {
    login(CKU_SO);
    ASSERT_OK(tokenManage(6, CK_USER_TYPE{CKU_USER}));
    EXPECT_EQ(slotManage(7, CK_USER_TYPE{CKU_USER}), CKR_PIN_EXPIRED);
    EXPECT_OK(slotManage(7, CK_USER_TYPE{CKU_SO}));

    startSession();
    login();
    // Logging in with the marked PIN still works, but changes and the list of PIN pairs are
    // refused until the PIN is replaced. Mode 130 stays open, as it needs no log-in.
    EXPECT_EQ(setName(*this), CKR_PIN_EXPIRED);
    EXPECT_EQ(tokenManage(1, CK_ULONG{1}), CKR_PIN_EXPIRED);
    EXPECT_EQ(slotManage(130, CK_VENDOR_PIN_PAIR_LIST{}), CKR_PIN_EXPIRED);
    EXPECT_OK(tokenManage(130, CK_VENDOR_MANAGEMENT_DATA{}));

    ASSERT_OK(setPin(*this, kUserPin, kNewUserPin));
    EXPECT_OK(setName(*this));
    EXPECT_OK(slotManage(7, CK_USER_TYPE{CKU_USER}));
}

TEST_F(TokenManage, AnyoneReadsTheManagementDataWholeOrNotAtAll) {
    card().memory.management.value = countingBytes(160);
    startSession(0);
    std::array<CK_BYTE, 160> data{};
    // The 160 bytes are read as 128 (80) and 32 (20). The second part comes back with one byte and
    // a good status, so the whole read must fail and the 128 bytes already received must not show
    // in the caller's buffer.
    service.injectOn("80 59 A0 02 *", Fault::answer("01 90 00"));
    EXPECT_EQ(tokenManage(130, data), CKR_DEVICE_ERROR);
    EXPECT_THAT(data, testing::Each(0));
    ASSERT_OK(tokenManage(130, data));
    EXPECT_TRUE(sent({"80 59 A0 01 80", "80 59 A0 02 20"}));
    EXPECT_THAT(data, testing::ElementsAreArray(countingBytes(160)));
    useToken("ky");
    EXPECT_EQ(tokenManage(130, data), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(TokenManage, ABatchNeedsAModelWithStorageAreas) {
    useToken("ky");
    login(CKU_SO);
    const Attributes layout{{0x80008009, Value::of(CK_VENDOR_AREA{0, 1, 1})}, {0x8000800B, 1}};
    EXPECT_EQ(tokenManage(129, CK_VENDOR_TEMPLATE{layout.data(), layout.size()}), CKR_FUNCTION_NOT_SUPPORTED);
    // 80 59 40 05 asks for the capacity at the start of a batch; the model is ruled out before
    // even that is sent.
    EXPECT_EQ(countSent("80 59 40 *"), 0U);
}

class ManagementBatch : public TokenManage {
protected:
    void start() override {
        // Roots are shared objects, and only a token with PIN pairs has a directory for those.
        initialize();
        ExtendedInitParams params = initParams();
        PinPairParams pair = pinPair(1);
        mustSucceed(
            slotManage(129, CK_VENDOR_INIT_WITH_PIN_PAIRS{in(kSoPin), lengthOf(kSoPin), &params, &pair, 1}));
        openSession();
        // Initialisation has replaced the officer PIN, so the old one would no longer log in.
        login(CKU_SO, kNewSoPin);
    }

    CK_RV run(const Attributes& request) {
        // The template only points at the attributes of the request, which must stay alive until
        // the call returns.
        return tokenManage(129, CK_VENDOR_TEMPLATE{request.data(), request.size()});
    }

    static Value area(CK_ULONG parameter, CK_ULONG maxRecordKiB = 4) {
        // The first field is filled with 0xEE as a marker. The expected layouts have no EE in
        // them, so a module that copied this field to the card would fail the test.
        return Value::of(CK_VENDOR_AREA{0xEE, parameter, maxRecordKiB});
    }

    Attributes objectAreasWith(const Attributes& certificate) {
        // The batch refers to this member, and the member to the caller's attributes. The
        // certificate must therefore outlive the run, and a second call redirects a batch built
        // earlier to the new certificate.
        entry = {certificate.data(), certificate.size()};
        return {{0x80008008, Value::of(CK_VENDOR_OBJECT_BATCH{{0, 0x4000, 8}, &entry, 1})},
                {0x8000800A, area(0x3000)}};
    }

    const Attributes dataAreas{{0x80008009, area(0x10000)}, {0x8000800B, 1}};
    const Attributes root = minimalCertificate().with({{CKA_TOKEN, true},
                                                       {CKA_TRUSTED, true},
                                                       {CKA_MODIFIABLE, false},
                                                       {CKA_VENDOR_SHARED_BY_PIN_PAIRS, true},
                                                       {CKA_VENDOR_IN_TRUSTED_AREA, true},
                                                       {CKA_VENDOR_IN_STORAGE_AREA, true}});
    CK_VENDOR_TEMPLATE entry{};
};

TEST_F(ManagementBatch, SendsTheLayoutAndCreatesTheRootsInsideIt) {
    const auto zeros = [](std::size_t count) { return ' ' + toHex(Blob(count)) + ' '; };
    ASSERT_OK(run(dataAreas));
    // 64 is 100 bytes: A0 with 64 bytes and A1 with 32, plus two bytes of header for each. The
    // area shows up as 00 01 00 00 for 0x10000, followed by 00 00 00 04 for the record limit.
    EXPECT_TRUE(sent({"80 59 40 05 04",
                      "80 59 00 00 64 A0 40 05" + zeros(15) + "00 01 00 00 00 00 00 04" + zeros(40) +
                          "A1 20" + zeros(15) + "00 00 00 01" + zeros(13),
                      "80 59 00 0F"}));

    clearLog();
    ASSERT_OK(run(objectAreasWith(root).with({{0x8000800C, area(0x5000, 2)}})));
    // A3 is 163 bytes: 160 of content after a header of three, as a length above 127 needs the
    // extra 81. The three areas appear in turn as 4000 with 8, 3000 with 4 and 5000 with 2.
    // Layout, roots and closing command must go out in this order.
    EXPECT_TRUE(
        sentInOrder({"80 59 00 00 A3 A0 81 A0 02 00 00 00 00 00 01" + zeros(9) + "00 00 40 00 00 00 00 08" +
                         zeros(40) + "00 00 30 00 00 00 00 04" + zeros(40) + "00 00 50 00 00 00 00 02 01" +
                         zeros(7) + "44 00 00 FF 00 00 00 FF" + zeros(24),
                     "80 59 00 01 *", "80 59 00 0F"}));
    reconnect();
    const auto stored = findOne({{CKA_CLASS, CKO_CERTIFICATE}});
    EXPECT_EQ(attribute(stored, CKA_VALUE), hex(kRsaCertificate));
    EXPECT_EQ(attribute(stored, CKA_TRUSTED), true);
    // Both kinds of area may share one batch, and it may be run again on a token that already has
    // a root.
    EXPECT_OK(run(objectAreasWith(root).with(dataAreas)));
}

TEST_F(ManagementBatch, IsJudgedWholeBeforeTheTokenChanges) {
    const Attributes objectAreas = objectAreasWith(root);
    // Each entry breaks one rule: an attribute without its partner, an unknown one, a plain number
    // in place of an area, a switch other than 0 or 1, or the same attribute twice.
    const Attributes bad[] = {
        {},
        dataAreas.without(0x8000800B),
        dataAreas.with({{0x8000800C, area(1)}}),
        dataAreas.with({{0x8000800A, area(1)}}),
        dataAreas.with({{CKA_LABEL, "other"}}),
        dataAreas.with({{0x80008009, 1}}),
        dataAreas.with({{0x8000800B, 2}}),
        {{0x80008009, area(1)}, {0x8000800B, 0}, {0x8000800B, 0}},
        objectAreas.without(0x8000800A),
        objectAreas.with({{0x8000800B, 1}}),
    };
    for (const Attributes& request : bad) EXPECT_EQ(run(request), CKR_ARGUMENTS_BAD) << &request - bad;
    EXPECT_EQ(run(dataAreas.with({{0x80008009, area(0x1000001)}})), CKR_FUNCTION_FAILED);
    // Needs a name of its own, because the batch keeps pointers to it until run has finished.
    const Attributes modifiable = root.with({{CKA_MODIFIABLE, true}});
    EXPECT_EQ(run(objectAreasWith(modifiable)), CKR_TEMPLATE_INCONSISTENT);

    startSession();
    login(CKU_USER, kNewUserPin);
    // An empty batch is a bad argument even without the officer's rights, so the template is
    // judged before the log-in.
    EXPECT_EQ(run({}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(run(dataAreas), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(countSent("80 59 00 *"), 0U);
}

TEST_F(ManagementBatch, IsClosedOnceWheneverItWasOpened) {
    // If the opening command is refused there is nothing to close. If a later one is refused, the
    // batch is closed once, and a refused closing command is not repeated. In the middle case the
    // closing succeeds, yet the first error must still be the one returned.
    for (const auto& [refused, closings] :
         {std::pair{"80 59 00 00 *", 0U}, {"80 59 00 01 *", 1U}, {"80 59 00 0F", 1U}}) {
        clearLog();
        service.injectOn(refused, Fault::answer("6A 84"));
        EXPECT_EQ(run(objectAreasWith(root)), CKR_DEVICE_MEMORY) << refused;
        EXPECT_EQ(countSent("80 59 00 0F"), closings) << refused;
    }
}

}  // namespace
}  // namespace quorlet::test
