// What the capability record makes of raw answers, above all those that no simulated model gives.

#include "protocol/device/device_features.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/exceptions.h"
#include "protocol/device/atr.h"
#include "protocol/scripted_card.h"

namespace quorlet {
namespace {

using test::repeatedHex;
using test::ScriptedCard;
using Script = std::vector<test::ScriptedExchange>;

// The 0B after 3B announces eleven historical bytes and no interface bytes.
const std::string kKnownAtr = "3B0B 51756F726C65746D6F7261";  // "Quorletmora"
// This refusal sends the constructor down the path for older tokens, which asks for several single
// values instead.
const test::ScriptedExchange kNoDeviceInfo{"80710000 00", "6D00"};
const test::ScriptedExchange kSerial{"00CA0181 08", "0102030405060708 9000"};

// The card exists only while the constructor runs, so the returned record has to hold what it
// learned by then.
DeviceFeatures connect(const Script& script, const std::string& atr = kKnownAtr) {
    ScriptedCard card{script};
    return {card, repeatedHex(atr)};
}

// Gives CKR_OK if the action throws nothing. Exceptions other than AppException pass through.
CK_RV failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppException& error) {
        return error.getRv();
    }
    return CKR_OK;
}

// The lambda captures nothing, which it must not, as the tables store plain function pointers. The
// arguments are variadic because of commas in braces, as in Bytes{1, 8}.
#define HOLDS(...) [](const DeviceFeatures& f) { return __VA_ARGS__; }

TEST(DeviceInfo, RecordsSetTheirFields) {
    // The serial number in the 401C record is all FF, so the one from kSerial is used and its last
    // byte is 8. 8AED is 7512 with the bits inverted, and the flags set by the one are clear with
    // the other. Masks arrive low byte first: 4102 is 0x241, and 000001 is 0x10000. That same
    // curve bit counts for ECDSA but is dropped from sign2012Curves. In the code list 81 has bits
    // 0 and 7 set, which gives 1 and 8. The last row has an empty record and an unknown long one,
    // and both have to be skipped.
    const std::pair<const char*, bool (*)(const DeviceFeatures&)> cases[] = {
        {"", HOLDS(f.labelDataObject && f.changePinTagA6 && f.keyFileFlag && !f.rsa &&
                   f.deviceByte6 == 0x86 && f.data89Flag1 && !f.data89Flag0)},
        {"401C 011A 49 0000 36 07 1A 02 0000 FF*8 0110 00*6 E5",
         HOLDS(f.family() == 1 && f.deviceClass() == 9 && f.hardwareMajor == 0x36 && f.deviceByte3 == 7 &&
               f.firmwareMinor == 2 && f.memoryUnits == 0x110 && f.deviceByte10Low == 5 &&
               f.serialNumber[7] == 8 && f.fwEquals26 && f.hasDir6007 && !f.hasDir6008 &&
               f.journalSupported && !f.knownLegacyModel)},
        {"4003 020140", HOLDS(f.initOptionFlag)},
        {"4007 02020001 030104", HOLDS(f.initOptionFlag && f.hasFlashDrive)},
        {"4004 04027512", HOLDS(f.keyUsageExtension && f.keyAttributeSupport && f.optionFlag &&
                                f.managementFeatures && f.trustedStorage && f.pinStatusFormat &&
                                f.authenticatorsSupported && f.pinStatusOption && f.keyFileFlag)},
        {"4005 04038AED22",
         HOLDS(!f.keyUsageExtension && !f.authenticatorsSupported && !f.pinStatusOption && !f.keyFileFlag)},
        {"5007 0105 00210C00FF", HOLDS(f.ecdsa && f.ecdh && f.eddsa && f.aes && !f.gost28147 && !f.vko512)},
        {"5008 010190 0603120108", HOLDS(f.rsa && !f.streebog256 && f.streebog512)},
        {"500E 0A051303000001 08051303000001", HOLDS(f.ecdsaCurves == 0x10000 && f.sign2012Curves == 0)},
        {"500D 0304100241020405 1100100140",
         HOLDS(f.magmaModes == 0x241 && f.kuznyechikModes == 0x40 && f.mgmOnToken)},
        {"5005 0303100140", HOLDS(!f.mgmOnToken)},
        {"500B 140413028001 1603190181", HOLDS(f.eddsaCurves == 0x80 && f.codeList() == Bytes{1, 8})},
        {"5003 1001FF  5080 7F820100 00*256  518103 010127", HOLDS(f.keyOperationFlags == 0x27)},
    };
    for (const auto& [answer, holds] : cases) {
        // The suffix is a std::string because two character pointers cannot be added. The answer
        // to 00CA0189 supplies deviceByte6 and the data89 flags even if the first answer is empty.
        const Script script = {
            {"80710000 00", answer + std::string{" 9000"}}, kSerial, {"00CA0189 0C", "00*6 86 00*4 02 9000"}};
        EXPECT_TRUE(holds(connect(script))) << answer;
    }
}

TEST(DeviceInfo, MalformedRecordsEndTheConnection) {
    // The answers end inside a header, state more than they hold, or have a field of the wrong
    // size, such as 25 bytes where the sound 011A record has 26. The script ends after the first
    // exchange, since the error has to come before the serial number is requested.
    for (const std::string answer : {"40", "40820100 00*255", "401B 0119 00*25", "4003 040100", "4002 0300",
                                     "4005 0603 0101FF", "5003 0501FF", "5004 09021400", "5102 0100"}) {
        EXPECT_EQ(failureOf([&] {
                      connect({{"80710000 00", answer + " 9000"}});
                  }),
                  CKR_DEVICE_ERROR)
            << answer;
    }
}

TEST(DeviceInfo, OlderTokensAreJudgedByTheirDataAndFirmware) {
    struct Case {
        // The twelve bytes without their status, which the loop appends. featureBytes, in
        // contrast, brings its own status, so a row can also let the token refuse them.
        const char* deviceData;
        const char* featureBytes;
        bool (*holds)(const DeviceFeatures&);
    };
    // Where the feature bytes are refused, with 6A81 or 6F3A, the capabilities have to follow from
    // the device data alone. The two rows starting with 09 differ in the seventh and eleventh
    // byte, and optionFlag is set in just one of them.
    const Case cases[] = {
        {"02 36 08 00 14 00 00*6", "6A81",
         HOLDS(f.knownLegacyModel && f.changePinTagA6 && !f.rsa && !f.gost28147 && f.rsaModulusMask == 0x7F)},
        {"01 35 08 00 13 00 00*6", "6F3A",
         HOLDS(!f.knownLegacyModel && !f.changePinTagA6 && f.rsa && f.hash94 && f.vko2001Curves == 0x0E &&
               !f.streebog256 && !f.hasFeatureB())},
        {"01 20 08 00 10 01 90 000000 25 00", "6A81",
         HOLDS(f.changePinTagA6 && f.verifyPinBeforeInit && f.hasFlashDrive && f.optionFlag &&
               f.deviceByte10Low == 5)},
        {"09 20 08 00 14 00 10 000000 25 00", "6A81",
         HOLDS(!f.optionFlag && !f.verifyPinBeforeInit && f.streebog256 && f.sign2012Curves == 0x60E)},
        {"09 20 08 00 14 00 40 00*5", "6A81", HOLDS(f.optionFlag && !f.journalSupported)},
        {"01 20 08 00 18 00 00*6", "03 00*15 9000",
         HOLDS(f.sign2012Curves == 0xE1E && f.vko256Curves == 0xE1A && f.vko2001Curves == 0x0A &&
               f.gost28147Options == 8 && !f.gost28147)},
        {"01 20 08 00 16 00 00*6", "12 00*15 9000",
         HOLDS(f.streebog512 && !f.streebog256 && f.sign2012Curves == 0x600 && f.maxRsaKeySize() == 2048)},
        {"01 20 08 00 1C 00 00*6", "9D 00 40 00 D9 02 00*10 9000",
         HOLDS(f.rsaModulusMask == 0xFF && f.magmaModes == 0x281 && f.ecdhCurves == 0x60 &&
               f.vko2001Curves == 0x0E && f.initOptionFlag && f.keyAttributeSupport && f.keyUsageExtension &&
               f.managementFeatures && f.pinStatusFormat && f.trustedStorage)},
        {"01 20 08 00 1C 00 00*6", "50 00*15 9000", HOLDS(f.minRsaKeySize() == 4096 && !f.trustedStorage)},
    };
    for (const auto& [deviceData, featureBytes, holds] : cases) {
        const Script script = {kNoDeviceInfo,
                               {"00CA0189 0C", deviceData + std::string{" 9000"}},
                               kSerial,
                               {"00CA018C 10", featureBytes},
                               {"00CA0191 10", "6A81"}};
        EXPECT_TRUE(holds(connect(script))) << deviceData << " / " << featureBytes;
    }
}

TEST(DeviceInfo, OlderTokensMustGiveEveryAnswerWhole) {
    const Script sound = {kNoDeviceInfo,
                          {"00CA0189 0C", "00*12 9000"},
                          kSerial,
                          {"00CA018C 10", "00*16 9000"},
                          {"00CA0191 10", "00*16 9000"}};
    // Takes the script up to a given exchange and spoils the last one. It starts at 2 because the
    // first answer is a refusal that is expected here.
    for (size_t length = 2; length <= sound.size(); ++length) {
        Script script{sound.begin(), sound.begin() + length};
        // Expands the answer and drops its first byte, so the data is one byte short while the
        // status 9000 at the end stays.
        script.back().answer = test::toHex(ByteView{repeatedHex(script.back().answer)}.subspan(1));
        EXPECT_EQ(failureOf([&] { connect(script); }), CKR_DEVICE_ERROR) << script.back().command;
        // Unlike 6A81, which the rows above tolerate for the feature bytes, 6982 ends the
        // connection.
        script.back().answer = "6982";
        EXPECT_EQ(failureOf([&] { connect(script); }), CKR_USER_NOT_LOGGED_IN) << script.back().command;
    }
    // With an ATR that has no historical bytes the connection ends after the serial number, before
    // the feature bytes are requested.
    EXPECT_EQ(failureOf([&] { connect({sound.begin(), sound.begin() + 3}, "3B00"); }), 0x8010001F);
}

TEST(DeviceInfo, Value7EIsAskedForUntilItIsKnownOrRefused) {
    // Five calls share three answers. The first gives no value, so the second asks again and gets
    // 0102, 258, despite the status 6F87; the third is served from the cache. The answer 6D00 is
    // therefore left for the other object, which gives up after it and sends nothing on its second
    // call.
    ScriptedCard card{{{"807E0000 04", "6F87"}, {"807E0000 04", "00000102 6F87"}, {"807E0000 04", "6D00"}}};
    DeviceFeatures invalid;
    for (const uint32_t expected : {0, 258, 258}) EXPECT_EQ(invalid.getCachedValue7E(card), expected);
    EXPECT_TRUE(invalid.value7EAvailable && !invalid.value7EValid);

    DeviceFeatures refused;
    for (int call = 0; call < 2; ++call) EXPECT_EQ(refused.getCachedValue7E(card), 0u);
    EXPECT_FALSE(refused.value7EAvailable);
}

TEST(DeviceInfo, HistoricalBytesFollowTheInterfaceBytes) {
    // In the long ATR, F2 announces four interface bytes and two historical ones. The fourth, 81,
    // announces one more, 31, which announces FE and 45, so 41 42 follow and the check byte 99 is
    // left out. An ATR that ends too early gives nothing, and neither does one of 34 bytes, as the
    // limit is 33.
    const std::pair<const char*, const char*> cases[] = {
        {"3B02 1450", "14 50"},
        {"3BF2 110000 81 31FE45 4142 99", "41 42"},
        {"3B03 1450", ""},
        {"3B82 80", ""},
        {"3B", ""},
        {"3B02 00*32", ""},
    };
    for (const auto& [atr, expected] : cases)
        EXPECT_EQ(test::toHex(walkBerTlvHeader(repeatedHex(atr))), expected) << atr;
}

TEST(DeviceInfo, QueriesFollowTheMasks) {
    DeviceFeatures features;
    // Two bits are set, and the queries below find two key sizes, 1024 and 2048.
    features.rsaModulusMask = 0x44;
    features.ecdsaCurves = 0x11040;
    features.vko2001Curves = 0x802;
    features.aesModes = 0x10;

    EXPECT_EQ(features.rsaKeySizeAtLeast(1025), 2048u);
    EXPECT_EQ(features.rsaKeySizeAtLeast(2049), 0u);
    EXPECT_TRUE(features.testBit(1024));
    // The last number is 2^32 + 1024. It would pass as 1024 if the size were cut to 32 bits before
    // the comparison.
    for (const uint64_t bits : {0ull, 1000ull, 4096ull, 0x100000400ull})
        EXPECT_FALSE(features.testBit(bits)) << bits;
    // The limits come from the curves set in ecdsaCurves. The other range stays empty, because no
    // curve of its kind is set.
    EXPECT_EQ(features.curveKeySizeRangeB(), (KeySizeRange{256, 521}));
    EXPECT_EQ(features.curveKeySizeRangeA(), KeySizeRange{});
    EXPECT_TRUE(features.supportsGostParamset(0x2B));
    EXPECT_FALSE(features.supportsGostParamset(0x4C));
    // A number that names no curve is an error by the caller and throws, while 0x4C above is known
    // but not supported.
    EXPECT_THROW(features.supportsGostParamset(0x2E), std::out_of_range);
    EXPECT_TRUE(features.isMechanismSupported(CKM_AES_CBC_PAD));
    EXPECT_FALSE(features.isMechanismSupported(CKM_AES_GCM));
}

}  // namespace
}  // namespace quorlet
