/*
 * Compares what the module says about slots and tokens with the simulated card behind it, in the
 * standard form of PKCS #11 and in the extended vendor form. Tests shape a card by its model,
 * device data, historical bytes or remaining tries and read the resulting names, limits and flags.
 * Faults on single commands separate what the module can do without from what makes the call fail.
 * Further tests cover which data is kept between calls and how much of a caller's structure is
 * written.
 */
#include <cstddef>
#include <cstring>

#include "module/slots/pin_calls.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;

// The flags of a token in its normal state. Tests add those for PINs that are low on tries, locked
// or due to be changed.
constexpr CK_FLAGS kReady = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;

class TokenInfo : public ModuleTest {
protected:
    void start() override { initialize(); }

    CK_RV tryTokenInfo() {
        CK_TOKEN_INFO info;
        return p11->C_GetTokenInfo(slot, &info);
    }
    CK_TOKEN_INFO_EXTENDED extendedInfo() {
        // The caller states the size of its structure in ulSize, and a zero there would be
        // refused.
        CK_TOKEN_INFO_EXTENDED info{.ulSize = sizeof info};
        mustSucceed(vendor->C_EX_GetTokenInfoExtended(slot, &info));
        return info;
    }
};

TEST_F(TokenInfo, EachModelDescribesItself) {
    const struct {
        const char *name, *model, *serial;
        int hardware, firmware;
        CK_ULONG memory, maxPin;
    } cases[] = {
        {"vel", "Quorlet Vel", "3a5b7c01", 0x3C, 30, 131072, 249},
        {"qvsc", "Quorlet Vel", "3a5b7c02", 0x37, 26, 65536, 249},
        {"ky", "Quorlet Vel", "3a5b7c03", 0x20, 28, 65536, 249},
        {"velsc", "Quorlet Vel", "3a5b7c04", 0x36, 20, 65536, 32},
        {"mora", "Quorlet mora", "3a5b7c05", 0x36, 9, 65536, 32},
        {"ky6", "Quorlet Vel", "3a5b7c06", 0x10, 6, 32768, 249},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.name);
        useToken(expected.name);
        const CK_TOKEN_INFO info = tokenInfo();
        EXPECT_EQ(trimmed(info.label), "Simulated token");
        EXPECT_EQ(trimmed(info.manufacturerID), "Ulmex Co.");
        EXPECT_EQ(trimmed(info.model), expected.model);
        EXPECT_EQ(trimmed(info.serialNumber), expected.serial);
        // The unary plus passes a copy of the field instead of a reference to it, which a packed
        // structure would not allow.
        EXPECT_EQ(+info.flags, kReady);
        EXPECT_EQ(+info.ulMinPinLen, 6U);
        EXPECT_EQ(+info.ulMaxPinLen, expected.maxPin);
        EXPECT_EQ(+info.ulTotalPrivateMemory, expected.memory);
        EXPECT_EQ(+info.ulFreePublicMemory, card().memory.freeBytes());
        EXPECT_EQ(info.hardwareVersion.major, expected.hardware);
        EXPECT_EQ(info.firmwareVersion.major, expected.firmware);
        // No session is open here, so reading the information has to close its connection again.
        EXPECT_EQ(service.openConnections(), 0U);

        useToken(expected.name, sim::Condition::Blank);
        EXPECT_EQ(+tokenInfo().flags, kReady | CKF_USER_PIN_TO_BE_CHANGED | CKF_SO_PIN_TO_BE_CHANGED);
    }
}

TEST_F(TokenInfo, TheTransmissionProtocolMakesNoDifference) {
    // Gathers the answers in one tuple, the mechanism list included, so that the two protocols are
    // compared in a single step.
    const auto describe = [this](std::string_view model, sim::Protocol protocol) {
        sim::Card token = sim::makeToken(model);
        token.model.protocol = protocol;
        useToken(token);
        const CK_TOKEN_INFO info = tokenInfo();
        return std::tuple{trimmed(info.label), trimmed(info.serialNumber), +info.flags,
                          +info.ulMinPinLen,   +info.ulFreePublicMemory,   mechanisms()};
    };
    for (const sim::Model& model : sim::models()) {
        EXPECT_EQ(describe(model.name, sim::Protocol::T0), describe(model.name, sim::Protocol::T1))
            << model.name;
    }
}

TEST_F(TokenInfo, AModelOutsideBothFamiliesIsNamedByItsFirmware) {
    // The two rows differ in their second byte only: 20 leads to a name, 36 to an empty one. The
    // serial number 0A 1B 2C 3D comes out as a1b2c3d, without leading zeros.
    for (const auto& [data, name] : {std::pair{"04 20 08 00 12 02 00 0000 00 00 00", "Quorlet Ky"},
                                     std::pair{"04 36 08 00 12 02 00 0000 00 00 00", ""}}) {
        sim::Card token = sim::makeToken("ky6");
        token.model.fixedData[sim::kDeviceDataTag] = hex(data);
        token.model.fixedData[0x81] = hex("00 00 00 00 0A 1B 2C 3D");
        useToken(token);
        EXPECT_EQ(trimmed(tokenInfo().model), name);
        EXPECT_EQ(trimmed(tokenInfo().serialNumber), "a1b2c3d");
    }
}

// Bit 3 of the device type is part of the device class, which the extended form shows, but not of the
// family, which decides the name, the PIN limits and the mechanisms.
TEST_F(TokenInfo, TheFamilyLeavesOutBitThreeOfTheDeviceType) {
    // Bit 3 has the value 8: without it 0x0A is 2 and 0x09 is 1, which lead to mora and Vel. In
    // the third row 0x22 gives device class 2 and the same family as 0x0A, so bit 5 counts for
    // neither.
    const struct {
        const char* data;
        const char* model;
        CK_ULONG maxPin, deviceClass;
        bool hasMechanisms;
    } cases[] = {
        {"0A 20 08 00 14 00 00 0000 00 00 00", "Quorlet mora", 32, 0x0A, false},
        {"09 20 08 00 14 00 00 0000 00 00 00", "Quorlet Vel", 249, 0x09, true},
        {"22 20 08 00 14 00 00 0000 00 00 00", "Quorlet mora", 32, 0x02, false},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.data);
        sim::Card token = sim::makeToken("ky6");
        token.model.fixedData[sim::kDeviceDataTag] = hex(expected.data);
        useToken(token);
        const CK_TOKEN_INFO info = tokenInfo();
        EXPECT_EQ(trimmed(info.model), expected.model);
        EXPECT_EQ(+info.ulMaxPinLen, expected.maxPin);
        EXPECT_EQ(mechanisms().empty(), !expected.hasMechanisms);
        const CK_TOKEN_INFO_EXTENDED extended = extendedInfo();
        EXPECT_EQ(+extended.ulClassByte, +hex(expected.data)[0]);
        EXPECT_EQ(+extended.ulDeviceClass, expected.deviceClass);
    }
}

TEST_F(TokenInfo, OnlyTheMakersCardsCountAsTokens) {
    for (const auto& [historicalBytes, recognised] : {std::pair{"QvSC-2", true},
                                                      {"QuorletKyBT", true},
                                                      {"QuorletMoraSC2", true},
                                                      {"Quorlet Ve", false},
                                                      {"QuorletMoraSC", false},
                                                      {"", false}}) {
        SCOPED_TRACE(historicalBytes);
        sim::Card token = sim::makeToken();
        token.model.historicalBytes = historicalBytes;
        useToken(token);
        // 7 is 6 plus CKF_TOKEN_PRESENT, so an unknown card leaves the slot looking empty.
        EXPECT_EQ(+slotInfo().flags, recognised ? 7U : 6U);
        EXPECT_EQ(trimmed(slotInfo().slotDescription), sim::kReader);
        EXPECT_EQ(tryTokenInfo(), recognised ? CKR_OK : CKR_TOKEN_NOT_PRESENT);
        // The historical bytes alone decide, and a card that they rule out receives no command.
        EXPECT_EQ(commands().empty(), !recognised);
    }
    slot = 14;
    EXPECT_EQ(+slotInfo().flags, 6U);
    EXPECT_EQ(trimmed(slotInfo().slotDescription), "");
    EXPECT_EQ(tryTokenInfo(), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(TokenInfo, TheFlagsFollowTheTriesLeft) {
    // Nine tries of ten already count as low. At zero the locked flags take the place of the
    // final-try flags, while the low flags stay.
    const std::pair<unsigned, CK_FLAGS> cases[] = {
        {9, CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW},
        {1, CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_FINAL_TRY},
        {0, CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED},
    };
    for (const auto& [tries, flags] : cases) {
        setTriesLeft(card(), 1, tries);
        setTriesLeft(card(), 2, tries);
        EXPECT_EQ(+tokenInfo().flags, kReady | flags) << tries;
    }

    // PIN 1 still has no tries and PIN 2 now has one. With 00 CA 01 01 refused, both are asked by
    // a VERIFY that carries no PIN, and the SO's PIN then shows as locked but not as low.
    setTriesLeft(card(), 2, 1);
    card().memory.settings.pinChangeMarks = 2;
    service.injectOn("00 CA 01 01 *", Fault::answer("6A 88"));
    EXPECT_EQ(+tokenInfo().flags, kReady | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY |
                                      CKF_SO_PIN_LOCKED | CKF_USER_PIN_TO_BE_CHANGED);
    EXPECT_TRUE(sent({"00 20 00 02", "00 20 00 01"}));
}

TEST_F(TokenInfo, LabelAndMemoryAreReadAgainOnlyAfterAWrite) {
    openSession();
    openSession(0);
    const CK_TOKEN_INFO first = tokenInfo();
    EXPECT_EQ(+first.ulSessionCount, 2U);
    EXPECT_EQ(+first.ulRwSessionCount, 1U);
    clearLog();
    // Neither the free memory nor the label's file may be read a second time while nothing has
    // changed.
    tokenInfo();
    EXPECT_EQ(countSent("00 CA 01 8A *") + countSent("00 B0 *"), 0U);

    // A second module does the writing, so the first has to notice a change that it did not make.
    Client other{secondModule()};
    other.reconnect();
    other.login();
    // The length is given because a plain literal would end at the zero. The label stops there
    // too, so 25 of the 32 characters are shown.
    ASSERT_OK(setName(other, std::string_view{"A longer name than before\0hidden", 32}));
    EXPECT_EQ(trimmed(tokenInfo().label), "A longer name than before");
    EXPECT_LT(+tokenInfo().ulFreePublicMemory, +first.ulFreePublicMemory);
}

TEST_F(TokenInfo, AnUnreadableLabelIsShownAsCorrupted) {
    for (const auto& [model, label] : {std::pair{"vel", "Quorlet Vel <corrupted label!>"},
                                       std::pair{"mora", "Quorlet mora <corrupted label!>"}}) {
        useToken(model);
        card().memory.find({0x3F00, 0x1000, 0x1000, 0x1000})->content[0] = 'X';
        EXPECT_EQ(trimmed(tokenInfo().label), label);
    }
}

TEST_F(TokenInfo, AFailedReadTellsALostCardFromAFaultyOne) {
    service.injectOn("00 CA 01 8A *", Fault::answer("6A 80"));
    EXPECT_EQ(tryTokenInfo(), CKR_DEVICE_ERROR);
    service.injectOn("00 CA 01 8A *", Fault::answer("00 01 90 00"));
    EXPECT_EQ(tryTokenInfo(), CKR_DEVICE_ERROR);

    service.injectOn("00 CA 01 8A *", Fault::fail(0x1F));
    // The card is pulled while the module waits. It decides between a fault and a lost card only
    // after this pause, which must be a single one of 500 ms.
    duringPauses([&](auto) { service.pullCard(); });
    EXPECT_EQ(tryTokenInfo(), CKR_DEVICE_REMOVED);
    EXPECT_THAT(takePauses(), ElementsAre(std::chrono::milliseconds{500}));
}

TEST_F(TokenInfo, TheExtendedFormShowsCountersAndAbilities) {
    setTriesLeft(card(), 2, 4);
    const CK_TOKEN_INFO_EXTENDED info = extendedInfo();
    EXPECT_THAT((std::array{info.ulClassByte, info.ulDeviceClass, info.ulFirmwareMajor, info.ulRevision}),
                ElementsAre(0x41, 1, 30, 5));
    EXPECT_THAT((std::array{info.ulMinUserPinLen, info.ulMaxUserPinLen, info.ulUserRetryLimit,
                            info.ulUserRetriesLeft, info.ulSoRetriesLeft}),
                ElementsAre(6, 249, 10, 4, 10));
    EXPECT_EQ(+info.flags, 0x78FU);
    EXPECT_EQ(toHex(info.serialNumber), "00 00 00 00 3A 5B 7C 01");
    EXPECT_EQ(toHex({info.atr, info.ulAtrLen}), toHex(card().model.atr()));
    // The unused end of the ATR field is filled with spaces.
    EXPECT_EQ(info.atr[63], ' ');

    for (const char* command : {"00 CA 01 02 *", "80 55 *", "80 7E 00 *"}) {
        service.injectOn(command, Fault::answer("6D 00"));
    }
    // The refused commands must not fail the call, whose values are marked as unavailable instead.
    // Compared with 0x78F above, the flags lose 0x8 and gain 0x40000000.
    const CK_TOKEN_INFO_EXTENDED sparse = extendedInfo();
    EXPECT_EQ(+sparse.ulUserRetriesLeft, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(+sparse.ulStatusByteA, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(+sparse.flags, 0x40000787U);
}

TEST_F(TokenInfo, TheExtendedFormWritesOnlyWhatTheCallerDeclared) {
    constexpr CK_ULONG kOlder = sizeof(CK_TOKEN_INFO_EXTENDED_V1);
    constexpr CK_ULONG kShortest = offsetof(CK_TOKEN_INFO_EXTENDED, ulDeviceClass);
    constexpr CK_ULONG kFull = sizeof(CK_TOKEN_INFO_EXTENDED);
    constexpr CK_ULONG kRefused = 0;
    // Pairs of declared and written size. The older form counts only at its exact size. From
    // kShortest on the declared size is written, but no more than kFull, so kFull + 36 yields
    // kFull. The row with kOlder has to come last, since the checks after the loop read the buffer
    // it leaves.
    const std::pair<CK_ULONG, CK_ULONG> cases[] = {
        {0, kRefused},       {kOlder + 1, kRefused}, {kShortest - 1, kRefused},
        {kFull + 36, kFull}, {kShortest, kShortest}, {kShortest + 10, kShortest + 10},
        {kOlder, kOlder},
    };
    // One piece of memory seen in both layouts and as bytes, with 36 spare bytes to catch writing
    // past the full form.
    union {
        CK_TOKEN_INFO_EXTENDED newer;
        CK_TOKEN_INFO_EXTENDED_V1 older;
        CK_BYTE bytes[kFull + 36];
    } buffer;
    for (const auto& [declared, written] : cases) {
        SCOPED_TRACE(declared);
        // Filled anew in each round, for otherwise bytes of an earlier, longer answer would fail
        // the check for 0xEE.
        std::memset(&buffer, 0xEE, sizeof buffer);
        buffer.newer.ulSize = declared;
        ASSERT_EQ(vendor->C_EX_GetTokenInfoExtended(slot, &buffer.newer),
                  written ? CKR_OK : CKR_ARGUMENTS_BAD);
        if (written == kRefused) continue;
        EXPECT_EQ(+buffer.newer.ulSize, written);
        EXPECT_THAT(std::span{buffer.bytes}.subspan(written), testing::Each(0xEE));
    }
    EXPECT_EQ(+buffer.older.ulUserRetriesLeft, 10U);
    EXPECT_EQ(toHex({buffer.older.atr, buffer.older.ulAtrLen}), toHex(card().model.atr()));
}

}  // namespace
}  // namespace quorlet::test
