// The hardware-feature objects: what they show, and what their changes send.
#include "module/other_objects/pulled_card.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using Numbers = std::vector<CK_ULONG>;

// Features are found only when a template asks for their class, so the tests start from this one.
const Attributes kAnyFeature{{CKA_CLASS, CKO_HW_FEATURE}};

Attributes ofType(CK_HW_FEATURE_TYPE type) {
    return kAnyFeature.with({{CKA_HW_FEATURE_TYPE, type}});
}

void expectAttributes(const Client& client, CK_OBJECT_HANDLE object, const Attributes& expected) {
    for (const auto& [type, value] : expected)
        EXPECT_EQ(client.attribute(object, type), value) << std::hex << type;
}

using HwFeaturesOnEveryModel = OnEveryModel<SessionTest>;
QUORLET_ON_EVERY_MODEL(HwFeaturesOnEveryModel);

TEST_P(HwFeaturesOnEveryModel, ASearchForTheClassFindsThoseThatTheModelHas) {
    // The authentication key is missing until an extended initialisation gives one.
    const Numbers all{CKH_VENDOR_CAPABILITIES, CKH_VENDOR_AUTH_DATA, CKH_VENDOR_NDEF,
                      CKH_VENDOR_AUTH_VALUE,   CKH_VENDOR_SETTINGS,  CKH_VENDOR_SETTINGS,
                      CKH_VENDOR_SETTINGS,     CKH_VENDOR_MANAGEMENT};
    // The timers are on neither list although every model has them: they appear only when asked
    // for by type, as further down.
    const Numbers basic{CKH_VENDOR_CAPABILITIES, CKH_VENDOR_SETTINGS, CKH_VENDOR_SETTINGS};
    Numbers types;
    for (const auto feature : find(kAnyFeature))
        types.push_back(attribute(feature, CKA_HW_FEATURE_TYPE).number());
    EXPECT_EQ(types, GetParam() == "vel" ? all : basic);
    // An empty template must not return the features, as PKCS #11 asks, even though the search
    // above has just found some.
    EXPECT_TRUE(find().empty());
    EXPECT_TRUE(find(ofType(CKH_CLOCK)).empty());

    // The token holds no record for this variant yet, so the object exists but lists no settings
    // and is not modifiable.
    expectAttributes(*this, findOne(ofType(CKH_VENDOR_SETTINGS).with({{CKA_VENDOR_SETTINGS_VARIANT, 0}})),
                     {{CKA_MODIFIABLE, false}, {CKA_VENDOR_SETTINGS_PRESENT, Numbers{}}});
    expectAttributes(
        *this, findOne(ofType(CKH_VENDOR_TIMERS)),
        {{CKA_VENDOR_TIMER_ENABLED, 0}, {CKA_VENDOR_TIMER_INTERVAL, 10}, {CKA_VENDOR_TIMER_SECONDS, 0}});
}

TEST_P(HwFeaturesOnEveryModel, TheCapabilitiesAreTheModels) {
    using enum sim::Ability;
    // What the simulated model can do decides most of the expected values, so a new model needs no
    // table of its own. The rest hang on whether it is "vel".
    const sim::Model& model = card().model;
    const bool vel = GetParam() == "vel";
    // Without secure messaging the mode is 0xFF, and the list of modes holds that one value
    // instead of being empty.
    const bool secureMessaging = model.can(SecureMessaging);
    expectAttributes(
        *this, findOne(ofType(CKH_VENDOR_CAPABILITIES)),
        {
            {CKA_MODIFIABLE, false},
            {CKA_VENDOR_SM_SUPPORTED, secureMessaging},
            {CKA_VENDOR_SM_MODE, secureMessaging ? 1 : 0xFF},
            {CKA_VENDOR_SM_MODES, secureMessaging ? Numbers{0, 3} : Numbers{0xFF}},
            {CKA_VENDOR_CURRENT_MODE, 1},
            {CKA_VENDOR_SUPPORTED_MODES, 1},
            {CKA_VENDOR_SIGN_MODES, Numbers{0}},
            {CKA_VENDOR_CAPABILITY_A, false},
            {CKA_VENDOR_CAPABILITY_B, false},
            {CKA_VENDOR_CAPABILITY_C, false},
            {CKA_VENDOR_HAS_FLASH_DRIVE, model.can(FlashDrive)},
            {CKA_VENDOR_PIN_FLAGS_FORMAT, model.can(TwoBitPinFlags)},
            {CKA_VENDOR_REPAIR_FORMAT_SUPPORTED, model.can(RepairFormat)},
            {CKA_VENDOR_MANAGEMENT_SUPPORTED, model.can(Management)},
            {CKA_VENDOR_AUTH_KEY_SUPPORTED, model.can(TrustedStorage)},
            {CKA_VENDOR_AUTHENTICATOR_SUPPORT, vel ? 1 : 0},
            {CKA_VENDOR_SHARED_PIN_COUNTER, vel ? 1 : 0},
            {CKA_VENDOR_DERIVATION_FLAG_5, vel},
            {CKA_VENDOR_CRISP_SUITES, vel ? hex("01 02 03 04") : Blob{}},
            {CKA_VENDOR_AUTH_KEY_TYPES, vel ? Numbers{CKK_GOST28147, CKK_MAGMA, CKK_KUZNYECHIK} : Numbers{}},
        });
}

class HwFeatures : public UserTest {
protected:
    // Puts the authentication key on the card as object 0xF0, through a second terminal. Until
    // then the feature does not exist. The first of the kind bytes, 62, makes the module show the
    // key as CKK_MAGMA.
    void giveMagmaAuthKey() {
        sim::Terminal other = otherClient();
        other.verify(sim::kUserReference, kUserPin);
        other.createObject(0xF0, 32, "62 02 00 AA 41 00", sim::Terminal::kOpenRules, Blob(32, 1));
        other.dropRights();
    }
    // Writes the record straight into slot 2 of the card, behind the module's back, so the values
    // seen later must come from the token. A search by type without a variant has to give the
    // object of this slot.
    CK_OBJECT_HANDLE settingsWith(const char* record) {
        card().memory.settings.pinPolicies[2] = hex(record);
        return findOne(ofType(CKH_VENDOR_SETTINGS));
    }
    // A new value travels with its check data and import parameter. Each has its own filler, 5A,
    // 40 and 41 to 44, to be recognised in the commands sent. Four bytes of parameter suit a Magma
    // key; tests for other types replace them with eight.
    static Attributes protectedValue(std::size_t size) {
        return {{CKA_VALUE, Blob(size, 0x5A)},
                {CKA_VENDOR_CHECK_DATA, Blob(32, 0x40)},
                {CKA_VENDOR_IMPORT_PARAMETER, hex("41 42 43 44")}};
    }
};

TEST_F(HwFeatures, TheReadOnlyOnesShowWhatTheTokenAnswersNow) {
    const auto data = findOne(ofType(CKH_VENDOR_AUTH_DATA));
    // Changed after the handle was found, so a value remembered from the search would fail the
    // next check.
    card().model.fixedData[0x37] = hex("00 00 00 02");
    expectAttributes(*this, data, {{CKA_VALUE, hex("00 00 00 02")}, {CKA_VENDOR_CHECK_DATA, Blob(32, 0x38)}});
    EXPECT_EQ(trySet(data, {{CKA_VALUE, "x"}}), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(tryDestroy(data), CKR_ACTION_PROHIBITED);

    const auto management = findOne(ofType(CKH_VENDOR_MANAGEMENT));
    EXPECT_EQ(attribute(management, CKA_VENDOR_MANAGEMENT_STATE), 1);
    // A token error while reading must come out as an error, not as an absent or old state.
    service.injectOn("80 59 01 01 00", Fault::answer("6F 00"));
    EXPECT_EQ(tryGet(management, CKA_VENDOR_MANAGEMENT_STATE), CKR_GENERAL_ERROR);
}

TEST_F(HwFeatures, TheAuthenticationKeyIsWrittenAndNeverShown) {
    giveMagmaAuthKey();
    const auto key = findOne(ofType(CKH_VENDOR_AUTH_KEY));
    expectAttributes(*this, key, {{CKA_KEY_TYPE, CKK_MAGMA}, {CKA_VENDOR_AUTH_KEY_DATA, Blob(32, 0x39)}});
    // One byte short of the 32 that the key takes. The next case has the right value but an import
    // parameter of eight bytes, which Magma does not accept.
    EXPECT_EQ(trySet(key, protectedValue(31)), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(trySet(key, protectedValue(32).with({{CKA_VENDOR_IMPORT_PARAMETER, Blob(8)}})),
              CKR_ATTRIBUTE_VALUE_INVALID);

    set(key, protectedValue(32));
    // The check data and the parameter go ahead of the command that uses them. Its length 26 is 38
    // bytes: four for 80 02 00 20, two for AA 20 and 32 of the value.
    EXPECT_TRUE(sent({"00 DA 01 40 20 40 40 *", "00 DA 01 41 04 41 42 43 44",
                      "00 24 01 00 26 80 02 00 20 AA 20 5A 5A *"}));
    // A search that matched the value would confirm a guess at it, so even the right one finds
    // nothing.
    EXPECT_TRUE(find(kAnyFeature.with({{CKA_VALUE, Blob(32, 0x5A)}})).empty());

    // The first two answers have return values of their own; 6A 80 stands for the others, which
    // end as a general failure.
    for (const auto& [answer, rv] : {std::pair{"69 83", CKR_VENDOR_AUTH_KEY_LOCKED},
                                     {"69 96", CKR_SIGNATURE_INVALID},
                                     {"6A 80", CKR_FUNCTION_FAILED}}) {
        service.injectOn("00 24 *", Fault::answer(answer));
        EXPECT_EQ(trySet(key, protectedValue(32)), rv);
    }
}

TEST_F(HwFeatures, TheKeysTypeDecidesTheSizeOfTheImportParameter) {
    giveMagmaAuthKey();
    const auto key = findOne(ofType(CKH_VENDOR_AUTH_KEY));
    // A reference into the card's memory: assigning to it changes the type of the key behind the
    // handle that is already open.
    Blob& kind = card().memory.findObject(sim::ObjectKind::SecretKey, 0xF0)->proprietary;
    // Both types take eight bytes of import parameter, so the usual four are refused first and
    // eight are then accepted. The type must therefore be read again before each change.
    for (const auto& [bytes, type] :
         {std::pair{"02 33 00 AA 41 00", CKK_GOST28147}, {"82 02 00 AA 41 00", CKK_KUZNYECHIK}}) {
        kind = hex(bytes);
        EXPECT_EQ(attribute(key, CKA_KEY_TYPE), type);
        EXPECT_EQ(trySet(key, protectedValue(32)), CKR_ATTRIBUTE_VALUE_INVALID);
        set(key, protectedValue(32).with({{CKA_VENDOR_IMPORT_PARAMETER, Blob(8)}}));
    }
    // A type outside the three supported ones is reported as an error instead of being shown as
    // one of them.
    kind.front() = 0x22;  // AES
    EXPECT_EQ(tryGet(key, CKA_KEY_TYPE), CKR_DEVICE_ERROR);
}

TEST_F(HwFeatures, APulledCardIsNeverTakenForAMissingFeature) {
    giveMagmaAuthKey();
    // Nine are the eight that a search finds on this model and the authentication key added above.
    expectAllFoundOrCardRemoved(*this, kAnyFeature, 9);
}

TEST_F(HwFeatures, TheProtectedValueKeepsItsLengthAndIsNeverShown) {
    giveMagmaAuthKey();
    // The length is the token's to decide: 300 bytes here, so a new value of 299 is refused before
    // it is sent.
    card().memory.settings.protectedValue.resize(300);
    const auto value = findOne(ofType(CKH_VENDOR_AUTH_VALUE));
    EXPECT_EQ(attribute(value, CKA_VALUE_LEN), 300);
    EXPECT_EQ(trySet(value, protectedValue(299)), CKR_ATTRIBUTE_VALUE_INVALID);
    set(value, protectedValue(300));
    // The value is too long for one command and goes out in two, each with its own AA tag. The
    // first carries FF bytes: two of tag and length and 253 of the value. The second carries 31,
    // which is 2 + 47, and 253 + 47 gives 300. Class 90 instead of 80 marks that more follows.
    EXPECT_TRUE(sent({"00 DA 01 40 20 40 40 *", "00 DA 01 41 04 41 42 43 44", "90 7C 02 00 FF AA FD 5A *",
                      "80 7C 02 00 31 AA 2F 5A *"}));
    EXPECT_TRUE(find(kAnyFeature.with({{CKA_VALUE, Blob(300, 0x5A)}})).empty());
    // The pattern matches only the last command of the chain, where the answer to the whole value
    // comes.
    service.injectOn("80 7C 02 *", Fault::answer("69 83"));
    EXPECT_EQ(trySet(value, protectedValue(300)), CKR_VENDOR_AUTH_KEY_LOCKED);
}

TEST_F(HwFeatures, TheNdefMessageHasUpTo126Bytes) {
    const auto ndef = findOne(ofType(CKH_VENDOR_NDEF));
    EXPECT_EQ(attribute(ndef, CKA_VALUE), "");
    EXPECT_EQ(trySet(ndef, {{CKA_VALUE, Blob(127)}}), CKR_ATTRIBUTE_VALUE_INVALID);
    set(ndef, {{CKA_VALUE, countingBytes(126)}});
    // The message is stored behind its own length in two bytes, 00 7E, so 126 bytes make a command
    // of 128, or 80.
    EXPECT_TRUE(sent({"00 D6 00 00 80 00 7E 00 01 02 *"}));
    EXPECT_EQ(attribute(ndef, CKA_VALUE), countingBytes(126));
}

TEST_F(HwFeatures, EverySettingIsReadAndWrittenUnderItsTag) {
    // Each setting is a tag, a length of one and a value. Tag 58 is the reverse of CKA_MODIFIABLE:
    // 00 means that changes are allowed.
    const auto settings =
        settingsWith("500102 510100 520100 530101 540100 550101 560108 570103 580100 590100");
    expectAttributes(*this, settings,
                     {{CKA_VENDOR_SETTING_FLAG_A, true},
                      {CKA_VENDOR_SETTING_FLAG_B, true},
                      {CKA_VENDOR_SETTING_FLAG_C, false},
                      {CKA_VENDOR_SETTING_ALLOW_A, true},
                      {CKA_VENDOR_SETTING_ALLOW_B, false},
                      {CKA_VENDOR_SETTING_LENGTH, hex("08")},
                      {CKA_VENDOR_SETTING_COUNT, hex("03")},
                      {CKA_MODIFIABLE, true},
                      {CKA_VENDOR_SETTINGS_STATE, 0}});
    // 3D is accepted just below, so this is the first value past the limit.
    EXPECT_EQ(trySet(settings, {{CKA_VENDOR_SETTING_LENGTH, hex("3E")}}), CKR_ATTRIBUTE_VALUE_INVALID);
    set(settings,
        {{CKA_VENDOR_SETTING_LENGTH, hex("3D")}, {CKA_VENDOR_SETTING_FLAG_D, true}, {CKA_MODIFIABLE, false}});
    // All ten settings go back, not only the changed ones, and in the module's order instead of
    // the record's. 02 is the slot and 1E the length, ten times three bytes. The 02 read under tag
    // 50 returns as 01.
    EXPECT_TRUE(
        sent({"00 DA 01 63 20 02 1E 590100 56013D 570103 550101 500101 530101 520100 510101 540100 580101"}));
    // The write above set tag 58 to 01, which closes the object to every later change, this one
    // included.
    EXPECT_EQ(trySet(settings, {{CKA_VENDOR_SETTING_FLAG_D, false}}), CKR_ATTRIBUTE_READ_ONLY);

    // Only what the token holds goes back to it.
    set(settingsWith("580100"), {{CKA_MODIFIABLE, true}});
    EXPECT_TRUE(sent({"00 DA 01 63 05 02 03 58 01 00"}));

    // Variant 0 is kept in slot 1 and variant 0xFF in slot 3; the slot that settingsWith() fills
    // lies between them.
    for (const auto& [variant, tag] : {std::pair<CK_ULONG, std::uint8_t>{0, 1}, {0xFF, 3}}) {
        card().memory.settings.pinPolicies[tag] = hex("570100");
        set(findOne(ofType(CKH_VENDOR_SETTINGS).with({{CKA_VENDOR_SETTINGS_VARIANT, variant}})),
            {{CKA_VENDOR_SETTING_COUNT, hex("07")}});
        EXPECT_EQ(card().memory.settings.pinPolicies[tag], hex("570107"));
    }
}

TEST_F(HwFeatures, UnknownRepeatedAndMalformedSettings) {
    // Tag 60 is unknown and 57 comes twice. Neither spoils the record: the first 57 gives the
    // count, while the list of present settings names it twice and leaves the unknown one out.
    const auto settings = settingsWith("570101 60020000 580100 570102");
    expectAttributes(*this, settings,
                     {{CKA_VENDOR_SETTINGS_STATE, 1},
                      {CKA_MODIFIABLE, true},
                      {CKA_VENDOR_SETTING_COUNT, hex("01")},
                      {CKA_VENDOR_SETTINGS_PRESENT,
                       Numbers{CKA_MODIFIABLE, CKA_VENDOR_SETTING_COUNT, CKA_VENDOR_SETTING_COUNT}}});
    // With 60 and 61 in the record the object is not modifiable, although 580100 by itself would
    // allow changes.
    expectAttributes(*this, settingsWith("600101 580100 610100"),
                     {{CKA_VENDOR_SETTINGS_STATE, 2}, {CKA_MODIFIABLE, false}});
    // A setting without a value, and one that claims two bytes but has one. The handle stays in
    // use, as the record is read anew each time.
    for (const char* malformed : {"57 00", "57 02 01"}) {
        card().memory.settings.pinPolicies[2] = hex(malformed);
        EXPECT_EQ(tryGet(settings, CKA_MODIFIABLE), CKR_DEVICE_ERROR);
    }
}

TEST_F(HwFeatures, OnlyTheOfficerSetsTheTimers) {
    const auto timers = findOne(ofType(CKH_VENDOR_TIMERS));
    const Attributes longest{
        {CKA_VENDOR_TIMER_ENABLED, 1}, {CKA_VENDOR_TIMER_INTERVAL, 60}, {CKA_VENDOR_TIMER_SECONDS, 1800}};
    // A user's login is not enough, even with values that are in range.
    EXPECT_EQ(trySet(timers, longest), CKR_USER_NOT_LOGGED_IN);
    logout();
    login(CKU_SO);
    set(timers, longest);
    // The interval goes as it is, 3C for 60, but the seconds go as milliseconds: 1800 s is
    // 1800000, or 1B7740. Switching the timers on comes last, when both values are in place.
    EXPECT_TRUE(sent({"80 56 02 00 04 00 00 00 3C", "80 56 02 01 04 00 1B 77 40", "80 56 01 01"}));
    expectAttributes(*this, timers, longest);

    // Each value is set alone, so each is refused for itself. 61 and 1801 are one past the longest
    // values accepted above.
    for (const auto& [type, value] : Attributes{{CKA_VENDOR_TIMER_INTERVAL, 4},
                                                {CKA_VENDOR_TIMER_INTERVAL, 61},
                                                {CKA_VENDOR_TIMER_SECONDS, 1801},
                                                {CKA_VENDOR_TIMER_ENABLED, 2}}) {
        EXPECT_EQ(trySet(timers, {{type, value}}), CKR_ARGUMENTS_BAD);
    }
}

}  // namespace
}  // namespace quorlet::test
