// The bytes of the intricate commands, and what becomes of answers that no sound token gives.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/crypto/digests.h"
#include "protocol/crypto/key_agreement.h"
#include "protocol/crypto/pso_stream.h"
#include "protocol/crypto/security_environment.h"
#include "protocol/crypto/signatures.h"
#include "protocol/device/device_features.h"
#include "protocol/device/token_label.h"
#include "protocol/files/ndef.h"
#include "protocol/keys/key_pairs.h"
#include "protocol/keys/object_files.h"
#include "protocol/keys/secret_keys.h"
#include "protocol/pins/pin_commands.h"
#include "protocol/pins/pin_objects.h"
#include "protocol/pins/reference_data.h"
#include "protocol/scripted_card.h"
#include "protocol/vendor/flash_drive.h"
#include "protocol/vendor/management.h"
#include "protocol/vendor/storage_records.h"
#include "protocol/vendor/token_settings.h"

namespace quorlet {
namespace {

using test::ScriptedCard;

// Expands the notation of the tables: a byte followed by *n stands n times, so "01*3 02" gives 01
// 01 01 02.
Bytes b(const std::string& text) {
    return test::repeatedHex(text);
}

// How a command ended: with a status, with bytes, or with an exception.
struct Outcome {
    // The constructors are implicit, which lets a CALL body or a table row use a bare status or a
    // result where an Outcome is due.
    Outcome(ApduStatus word) : status{word} {}
    // A failed result has no value, so valueOr supplies empty bytes and data becomes an empty
    // string.
    Outcome(ApduResult<Bytes> result) : status{result.status()}, data{test::toHex(result.valueOr({}))} {}
    template <typename T>
    Outcome(const ApduResult<T>& result) : status{result.status()} {
        // Numbers are kept as decimal text. For other result types the value is dropped, so a row
        // with such a call can check the status but not the content.
        if constexpr (std::is_integral_v<T>) data = result ? std::to_string(*result) : "";
    }

    uint32_t status;
    std::string data;
    // CKR_OK means that nothing was thrown.
    CK_RV thrown = CKR_OK;
};

const Outcome kOk{ApduStatus{0}};

Outcome fails(uint32_t word) {
    return ApduStatus{word};
}
// The text is expanded by b() and turned back into hex, so "02*3" compares equal to an answer of
// three bytes 02.
Outcome gives(const std::string& bytes) {
    return ApduResult<Bytes>{b(bytes)};
}
// Also used inside CALL, to turn a single field of a decoded answer into an Outcome.
Outcome gives(uint64_t number) {
    return ApduResult<uint64_t>{number};
}
// Used both for the expected column and by run(). It starts from success because a thrown error
// leaves no status or bytes to compare.
Outcome throws(CK_RV rv) {
    Outcome outcome = kOk;
    outcome.thrown = rv;
    return outcome;
}

// The keys that a listing has appended to one already there, and the status with which it ended.
Outcome listedKeys(CardChannel& card, StorageArea area) {
    // The 7 is there before the listing starts, so the expected texts begin with "7 " and a
    // listing that cleared the vector would be noticed.
    std::vector<RecordKey> keys{7};
    // The keys are added whatever the status is, so those collected before a failure are compared
    // too.
    Outcome outcome{listStorageRecordKeys(card, area, keys)};
    for (const RecordKey key : keys) outcome.data += std::to_string(key) + " ";
    return outcome;
}
// Sets data directly, since the keys are decimal numbers followed by a space and not hex.
Outcome listed(uint32_t word, const std::string& keys) {
    Outcome outcome{ApduStatus{word}};
    outcome.data = keys;
    return outcome;
}

// One row of a table: the call, the commands it has to send with the answers to them, and how it
// has to end. An exchange without an answer counts as success without data, and a row without an
// outcome expects kOk.
struct Case {
    const char* name;
    std::function<Outcome(CardChannel&)> call;
    std::vector<test::ScriptedExchange> script;
    Outcome expected = kOk;
};

// The stated return type makes the conversion to Outcome happen inside the lambda. The macro is
// variadic because the preprocessor splits PsoStream{card, Encipher} at the comma, as braces do
// not protect it. Locals are captured by reference and so have to outlive check().
#define CALL(...) [&](CardChannel& card) -> Outcome { return __VA_ARGS__; }

Outcome run(const Case& test) {
    // The card is made anew for each row and outlives the call, including the last commands that a
    // stream sends when it is destroyed.
    ScriptedCard card{test.script};
    try {
        return test.call(card);
    } catch (const AppException& error) {
        // Exceptions of other types are not turned into an outcome and leave the function.
        return throws(error.getRv());
    }
}

void check(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
        // The trace puts the row's name into a failure message. The expectations below do not stop
        // the loop, so later rows still run.
        SCOPED_TRACE(test.name);
        const Outcome outcome = run(test);
        EXPECT_EQ(outcome.status, test.expected.status);
        EXPECT_EQ(outcome.data, test.expected.data);
        EXPECT_EQ(outcome.thrown, test.expected.thrown);
    }
}

// 308 bytes are read as 256 + 26 + 26, where a requested length of 00 means 256. The highest start
// offset is 7FFF, so a read from 8005 starts there, asks for 6 + 10 bytes and drops the first 6.
// The last byte within reach is 7FFF + 255 = 80FE. A read that would end after it is refused
// before a command is sent, and an answer shorter than requested is an error, not a partial
// result.
TEST(ProtocolFiles, TransfersAreCutIntoAddressablePieces) {
    // Writes carry at most 255 bytes, so 300 go out as 255 + 45. In the write across 7FFF the last
    // 10 bytes belong at 8005, which cannot be addressed: the 6 bytes from 7FFF are read back
    // first and written again in front of them, or they would be lost. Two bytes at 80FD would end
    // at 80FE, one more than the 255 bytes from 7FFF cover.
    check({
        {"long read",
         CALL(readBinary(card, 0, 308)),
         {{"00B00000 00", "01*256 9000"}, {"00B00100 1A", "02*26 9000"}, {"00B0011A 1A", "03*26 9000"}},
         gives("01*256 02*26 03*26")},
        {"read past 7FFF",
         CALL(readBinary(card, 0x8005, 10)),
         {{"00B07FFF 10", "01*6 02*10 9000"}},
         gives("02*10")},
        {"last readable byte",
         CALL(readBinary(card, 0x80FE, 1)),
         {{"00B07FFF 00", "01*255 02 9000"}},
         gives("02")},
        {"unreachable read", CALL(readBinary(card, 0, 0x8100)), {}, fails(0x6A80)},
        {"short read", CALL(readBinary(card, 0, 4)), {{"00B00000 04", "010203 9000"}}, fails(0xEA)},
        {"long write",
         CALL(updateBinary(card, 0, b("01*255 02*45"))),
         {{"00D60000 FF 01*255"}, {"00D600FF 2D 02*45"}}},
        {"write across 7FFF",
         CALL(updateBinary(card, 0x7F06, b("01*255 02*10"))),
         {{"00D67F06 FF 01*255"}, {"00B07FFF 06", "01*6 9000"}, {"00D67FFF 10 01*6 02*10"}}},
        {"unreachable write", CALL(updateBinary(card, 0x80FD, b("0102"))), {}, fails(0x6A80)},
    });
}

// Two kinds of trouble are kept apart. A template that is well formed but lacks what is needed,
// such as a two-byte size, gives a failing status. One whose lengths run past the data throws
// CKR_DEVICE_ERROR.
TEST(ProtocolFiles, MalformedControlParametersFail) {
    const std::string select = "00A40004 02 0102 00";
    // The size comes back as a number, so the first row compares it as well. There 6281 06 is a
    // long-form length of 6, 8A80 is an item without content, 80020123 is the size, and the FF
    // lies outside the template and is ignored.
    const auto size = CALL(selectAndReadFcp(card, 0x0102));
    // The limit of 1 lets the first child through and makes the second one an error, so a caller
    // is not handed a shortened list as if it were complete.
    const auto list = CALL(listCurrentDirectory(card, Children::All, 1));
    // A child directory with the ID 6001. After it the listing goes back up with 00A40300 before
    // it asks for the child that follows 6001.
    const std::string directory = "6208 82023800 83026001 9000";
    check({
        {"long and empty lengths", size, {{select, "628106 8A80 80020123 FF 9000"}}, gives(0x123)},
        {"empty", size, {{select}}, fails(0xFFFE0001)},
        {"other template", size, {{select, "6F00 9000"}}, fails(0xFFFE0001)},
        {"no size", size, {{select, "6204 83020102 9000"}}, fails(0xFFFE0001)},
        {"half a size", size, {{select, "6203 800101 9000"}}, fails(0xFFFE0001)},
        {"cut template", size, {{select, "6210 82 9000"}}, throws(CKR_DEVICE_ERROR)},
        {"cut item", size, {{select, "6203 830201 9000"}}, throws(CKR_DEVICE_ERROR)},
        {"child without ID", list, {{"00A40004 00", "6204 82020100 9000"}}, fails(0xFFFE0001)},
        {"too many children",
         list,
         {{"00A40004 00", directory}, {"00A40300"}, {"00A40006 02 6001 00", directory}, {"00A40300"}},
         fails(0xEA)},
        {"short PIN attributes",
         CALL(getPinInfoData(card, 1)),
         {{"00CA0101 26", "6206 8504 01060033 9000"}},
         fails(0xEA)},
        {"huge RSA key",
         CALL(readFileIn6001(card, 5)),
         {{"00A40804 08 1000100060010005 00", "6204 80020303 9000"}},
         fails(0xEA)},
    });
}

TEST(ProtocolFiles, AllocatedNumbersAreFreeAndInRange) {
    // The result has to be free and within 3 to 31, but it need not be the lowest: 05 in use gives
    // 6, and 1E gives 29. Repeated numbers and those outside the range, such as 01 or FE, do no
    // harm, and the list need not be sorted.
    const std::pair<const char*, int> cases[] = {
        {"", 3},   {"05", 6}, {"1E", 29},      {"06 03 04", 5}, {"05 05 06", 7},
        {"1F", 3}, {"01", 3}, {"1E 1F 1D", 3}, {"00 03 04", 5}, {"FE FF", 3},
    };
    for (const auto& [used, expected] : cases)
        EXPECT_EQ(allocateFreeByteId(b(used), 3, 31), expected) << used;
    // With the whole range in use the search ends with a value of its own and does not go beyond
    // the limits.
    EXPECT_EQ(allocateFreeByteId(b("03 04 05"), 3, 5), kNoFreeNumber);

    // A directory that is selected by its path and answers the request for its first child with
    // 6A82, which ends the listing without an error.
    const auto emptyDirectory = [](const std::string& id) -> std::vector<test::ScriptedExchange> {
        return {{"00A40804 06 10001000" + id}, {"00A40004 00", "6A82"}};
    };
    // The parent directory holds the directory 6004 and the file 0003. The file takes number 3,
    // while the 04 in the directory's ID does not take number 4. With 02 passed in as used, the
    // answer is 4.
    std::vector<test::ScriptedExchange> script = {
        {"00A40804 04 10001000"},
        {"00A40004 00", "6208 82023800 83026004 9000"},
        {"00A40300"},
        {"00A40006 02 6004 00", "6208 82021000 83020003 9000"},
        {"00A40006 02 0003 00", "6A82"},
    };
    // The key directories are listed in this order, with 6004 before 6003, and the script has to
    // follow it.
    for (const char* id : {"6001", "6002", "6004", "6003"})
        std::ranges::copy(emptyDirectory(id), back_inserter(script));
    check({{"a key avoids a protocol context, but not a directory", CALL(allocateKeyFileId(card, b("02"))),
            script, gives(4)}});
}

TEST(ProtocolData, ValuesOfTheWrongLengthFail) {
    // Filled through the reference that CALL captures. 300 bytes need a second request for 44, or
    // 2C, and one byte less in that answer fails the whole call.
    Bytes random(300);
    // Not every length is strict: the counter asks for 4 bytes but accepts 2, and 0102 gives 258.
    // In the timing rows the last four bytes are milliseconds rounded to the nearest second, so
    // 5DB, 1499, gives 1 and 5DC, 1500, gives 2. An NDEF file of 128 bytes spends two on the
    // length, which leaves 126: a stated 7F, 127, is rejected on reading, and a message of 127
    // bytes is refused before a command is sent.
    check({
        {"random",
         CALL(getChallenge(card, random)),
         {{"00840000 00", "01*256 9000"}, {"00840000 2C", "02*43 9000"}},
         fails(0xEA)},
        {"free memory", CALL(getTokenData8A(card)), {{"00CA018A 04", "010203 9000"}}, fails(0xEA)},
        {"narrow counter", CALL(getTokenData32(card)), {{"00CA0132 04", "0102 9000"}}, gives(258)},
        {"description", CALL(getTokenData85(card)), {{"00CA0185 80", "41*129 9000"}}, fails(0xEA)},
        {"key file above 255",
         CALL(getTokenData3A(card)),
         {{"00CA013A 02", "01F0 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"value length", CALL(vendorCommand7C(card)), {{"807C0100 00", "010203 9000"}}, fails(0x6700)},
        {"1499 ms",
         CALL(gives(vendorCommand5603(card)->second)),
         {{"80560300 20", "0200 00000005 000005DB 9000"}},
         gives(1)},
        {"1500 ms",
         CALL(gives(vendorCommand5603(card)->second)),
         {{"80560300 20", "0200 00000005 000005DC 9000"}},
         gives(2)},
        {"PIN change flags", CALL(getTokenData62(card)), {{"00CA0162 00", "0102 9000"}}, fails(0x8010001F)},
        {"NDEF length",
         CALL(readNdefFile(card)),
         {{"00A40400 07 D2760000850101"}, {"00A40000 02 E104 00"}, {"00B00000 80", "007F 00*126 9000"}},
         fails(0xEA)},
        {"NDEF message", CALL(writeNdefFile(card, b("00*127"))), {}, fails(0x6A80)},
        {"settings", CALL(putTokenData63(card, b("00*256"))), {}, fails(0x6A80)},
    });
}

TEST(ProtocolFiles, TheNdefApplicationGetsBothFilesOrNoContainer) {
    // Selecting the application is repeated after the container is written, before the message
    // file E104 is looked for.
    const char* application = "00A40400 07 D2760000850101";
    const char* container =
        "00E00000 23 6221 82020100 8002000F 8302E103 85020000 860F 43 00FF00000000FF 00*7";
    // The 15 bytes of the capability container: its own length 000F, the mapping version, the
    // largest read and write, and then the message file E104 with its size of 0080.
    const char* capabilities = "00D60000 0F 000F 20 0080 0080 0406 E104 0080 0000";
    // A missing message file is created and filled to its full size: 2 bytes of length, 3 of
    // message and 123 zeros make 128. If the capabilities cannot be written, the container E103 is
    // deleted again, and the caller gets the status of the failed write, not that of the deletion.
    check({
        {"created",
         CALL(createNdefApplicationFiles(card, b("010203"))),
         {{application},
          {container},
          {capabilities},
          {application},
          {"00A40000 02 E104 00", "6A82"},
          {"00E00000 23 6221 82020100 80020080 8302E104 85020000 860F 43 000000000000FF 00*7"},
          {"00D60000 80 0003 010203 00*123"}}},
        {"unwritten",
         CALL(createNdefApplicationFiles(card, {})),
         {{application}, {container}, {capabilities, "6581"}, {"00E40000 02 E103"}},
         fails(0x6581)},
    });
}

TEST(ProtocolData, LabelIsWrittenInTheTokensForm) {
    const DeviceFeatures usual;
    // With this flag the label goes into a data object through 00DA0150; without it, into the file
    // 1000.
    DeviceFeatures oldest;
    oldest.labelDataObject = true;
    // The old file holds 8 + 9 = 17 bytes and the new label needs 18, so the file is deleted and
    // made again. The header goes out with length 0, then the text, and the length 0A00, low byte
    // first, last: a write broken off before that leaves an empty label and not a wrong one. A
    // label of 33015 bytes would end past the reach of updateBinary, since 33015 + 8 = 80FF, and
    // is refused while the old file still exists.
    check({
        {"grows",
         CALL(writeTokenLabel(card, usual, b("41*10"), true)),
         {{"00A40804 04 10001000"},
          {"00A40004 02 1000 00", "6204 80020011 9000"},
          {"00B00000 08", "544E0200 00000900 9000"},
          {"00E40000 02 1000"},
          {"00E00000 23 6221 82020100 80020012 83021000 85020000 860F 43 00040000000004 00820000000082"},
          {"00D60000 08 544E0300 00000000"},
          {"00D60008 0A 41*10"},
          {"00D60006 02 0A00"}}},
        {"too long to delete the old one for",
         CALL(writeTokenLabel(card, usual, b("41*33015"), false)),
         {},
         fails(0x6A80)},
        {"none to remove",
         CALL(writeTokenLabel(card, usual, std::nullopt, false)),
         {{"00A40804 04 10001000"}, {"00A40004 02 1000 00", "6A82"}}},
        {"foreign file",
         CALL(readTokenLabel(card, usual)),
         {{"00A40804 06 100010001000"}, {"00B00000 08", "544E0400 00000500 9000"}},
         fails(0x6984)},
        {"cut", CALL(writeTokenLabel(card, oldest, b("41*40"), false)), {{"00DA0150 20 1F 41*31"}}},
        {"emptied", CALL(writeTokenLabel(card, oldest, ByteView{}, false)), {{"00DA0150 02 0100"}}},
    });
}

// Class byte 10 marks a command with more to follow and 00 the last one. 600 PIN bytes go out as
// 255 + 253 + 92. For a stored value the total length, 0258 for 600, is stated once at the start,
// while the tag is repeated in each piece with the length of that piece: 249 + 253 + 98.
TEST(ProtocolPins, ValuesAndObjectsAreEncoded) {
    // 130 bytes is more than a one-byte length can state, so the encoding has to use the form
    // 8182.
    const Bytes fingerprint = b("07*130");
    // With its two headers a template takes 3 + 3 + 130 = 136 bytes, and two take 272, or 0110.
    // The first command has room for 249 of them, so it breaks off after 107 bytes of the second
    // fingerprint and the last 23 follow.
    const ByteView templates[] = {fingerprint, fingerprint};
    // The file has to exist before its value can be written, hence the order of the commands. The
    // link value is filled up with 22 zeros to 32 bytes, the size given to its file. In the row
    // for the extended format the lengths 27 and A508 are written out, so the PIN from the build
    // setting has to yield 8 bytes.
    check({
        {"long PIN",
         CALL(verifyPin(card, 5, b("31*600"))),
         {{"10200085 FF 31*255"}, {"10200085 FD 31*253"}, {"00200085 5C 31*92"}}},
        {"longest single value",
         CALL(writeReferenceData(card, ValueTag::Plain, b("01*249"))),
         {{"00240100 FF 800200F9 A5F9 01*249"}}},
        {"chained value",
         CALL(writeReferenceData(card, ValueTag::Authenticated, b("01*600"))),
         {{"10240100 FF 80020258 A9F9 01*249"}, {"10240100 FF A9FD 01*253"}, {"00240100 64 A962 01*98"}}},
        {"default PIN", CALL(changeReferenceDataA5(card, 1)), {{"00240102 06 80020000 A500"}}},
        {"local PIN",
         CALL(createLocalPin(card, 7, b("3132"), {2, 10}, {{4, 7}, {1, 0}, {0xFF, 0}}, true)),
         {{"00E00000 27 6225 82021000 80020002 83020007 8506 210200AA0000 860F 43 010400000000FF "
           "00070000000000"},
          {"00A40804 08 1000100060050007"},
          {"00240100 08 80020002 A602 3132"}}},
        {"link",
         CALL(createPinFileWithValue(card, 2, {}, PinLinkKind::Any, b("0204"))),
         {{"00E00000 27 6225 80020020 82021000 83020002 8506 160000AA0000 860F 00*15"},
          {"00240100 26 80020020 A520 F11E1104 0102 0104 0116 00*22"}}},
        {"authenticator",
         CALL(createProtectedFile(card, 4, 2, 3, templates)),
         {{"00E00000 27 6225 800210DE 82021000 83020004 8506 090000330600 860F 43 010500000000FF "
           "00040000000000"},
          {"10240100 FF 80020110 A5F9 F08185 088182 07*130 F18185 088182 07*107"},
          {"00240100 19 A517 07*23"}}},
        {"PIN information without attributes",
         CALL(getPinInfoData(card, 1)),
         {{"00CA0101 26", "6203 820101 9000"}},
         fails(0xEA)},
        {"PIN information that is no FCP",
         CALL(getPinInfoData(card, 1)),
         {{"00CA0101 26", "6F09 9000"}},
         fails(0xEA)},
        {"PIN information of one byte",
         CALL(getPinInfoData(card, 1)),
         {{"00CA0101 26", "6F 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"PIN information cut short",
         CALL(getPinInfoData(card, 1)),
         {{"00CA0101 26", "6209 8506 01 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"extended format",
         CALL(extendedFormatCommand(card)),
         {{"80410000 27 41020100 4211 80969800*3 64000000 0A 860404010000 A508" +
           test::toHex(asBytes(QUORLET_EXTENDED_FORMAT_PIN))}}},
    });
}

TEST(ProtocolKeys, KeyPairsAreMadeWholeOrNotAtAll) {
    // The two bytes of 0x0102 differ, and the expected create commands carry them as 02 and 01
    // around the AA, so a swap would be noticed.
    const NewTokenKey key{5, {4, 7}, 0x0102};
    // The private file names 4 and 7 in the first and third place of their groups too, where the
    // public file has 00.
    const std::string privateAccess = " 860F 47 04040400000004 07070700000007 ";
    const std::string publicAccess = " 860F 46 00040000000004 00070000000007 ";
    // The lengths 27 and 25 are fixed, so size and type have to be two bytes each and access 17,
    // headers included.
    const auto create = [](const std::string& size, const std::string& access, const std::string& type) {
        return "00E00000 27 6225 8002" + size + " 82021000 83020005" + access + "8506" + type + "02AA0100";
    };
    const std::string environment = "00A40804 06 100010000005";
    const std::string privateKey = "00A40804 08 1000100060020005";
    const std::string publicKey = "00A40804 08 1000100060010005";
    // Deletes by ID alone, and the same ID 0005 is used in several directories. The select sent
    // just before it decides which file goes.
    const std::string remove = "00E40000 02 0005";
    // q is a byte shorter than half of the 8-byte modulus, which shows on which side the padding
    // goes.
    const Bytes p = b("01*4"), q = b("02*3"), d = b("03*4");
    // A failure after the files were created removes them again. In the refused GOST row a
    // deletion is itself refused with 6982, yet the public key is still removed and the caller
    // gets the first error, 6A84. On import p, q and the rest are filled with zeros at the end up
    // to half the modulus, 4 bytes here, so the data comes to 8 + 8 + 8 + 4 = 28, or 1C. With a
    // modulus of 6 bytes a half is 3, p does not fit, and no file is created.
    check({
        {"RSA with a short modulus",
         CALL(generateRsaKeyPairOnToken(card, key, 256, {})),
         {{create("0288", privateAccess, "2300")},
          {create("0180", publicAccess, "3300")},
          {"00468005 08 A606 9404 01000100 00", "01*255 9000"},
          {publicKey},
          {remove},
          {environment, "6A82"},
          {privateKey},
          {remove}},
         fails(0xEA)},
        {"RSA import",
         CALL(importRsaPrivateKey(card, key, 8, {p, q, d, d, q})),
         {{create("001C", privateAccess, "2300")},
          {privateKey},
          {"00240100 22 8002001C A51C 01*4 00*4 02*3 00*5 03*8 02*3 00"}}},
        {"RSA component too long",
         CALL(importRsaPrivateKey(card, key, 6, {p, q, d, d, q})),
         {},
         fails(0x6A80)},
        {"GOST refused",
         CALL(generateGostKeyPairOnToken(card, key, 74, {true, true})),
         {{environment, "6A82"},
          {"00E00000 27 6225 82021000 8002001A 83020005 8506 1F0000FF0000 860F 47 04040400000004 "
           "82828200000082"},
          {create("0040", privateAccess, "4320")},
          {create("0080", publicAccess, "5320")},
          {"00468005 00", "6A84"},
          {environment},
          {remove},
          {environment, "6A82"},
          {privateKey},
          {remove, "6982"},
          {publicKey},
          {remove}},
         fails(0x6A84)},
        {"GOST on no curve", CALL(generateGostKeyPairOnToken(card, key, 46, {true, false})), {}, fails(0x57)},
        {"EC ignores the trailer",
         CALL(generateEcKeyPairOnToken(card, key, EcCurve{EcCurve::Index::P384})),
         {{create("0030", privateAccess, "63E0")},
          {create("0060", publicAccess, "73E0")},
          {"00468005 00", "1040 01*96 0000 9000"}},
         gives("01*96")},
        {"environment whose answer is no FCP",
         CALL(recreateEnvironmentFile(card, 5, 0x13)),
         {{"00A40804 06 100010000005 FF", "6F11 8203 9000"}},
         throws(CKR_FUNCTION_FAILED)},
        {"environment whose FCP is cut short",
         CALL(recreateEnvironmentFile(card, 5, 0x13)),
         {{"00A40804 06 100010000005 FF", "6211 8203 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"EC file without its marker",
         CALL(readPublicKeyValue(card, 5)),
         {{"00A40804 06 100010006001"},
          {"00A40004 02 0005 00", "6204 80020044 9000"},
          {"00B00000 44", "04*68 9000"}},
         throws(CKR_DEVICE_ERROR)},
    });
}

TEST(ProtocolKeys, SecretKeysAreEncodedByKind) {
    // The access bytes belong to {2, 0} and the ID to 9, so this fits just the keys made with
    // those values. The proprietary part has to be six bytes.
    const auto create = [](const std::string& size, const std::string& proprietary) {
        return "00E00000 27 6225 8002" + size + " 82021000 83020009 860F 47 02020200000002 00*7 8506" +
               proprietary;
    };
    // Builds the common key with ID 9; the rows differ in kind, type and the CRISP flag.
    const auto key = [](SecretKeyKind kind, uint32_t type, bool crispOnly = false) {
        return NewSecretKey{9, {2, 0}, kind, type, crispOnly};
    };
    using enum SecretKeyKind;
    // The size after 8002 counts the content of the outer template without its own header: in the
    // first unwrap 34 + 6 + 16 + 6 = 62, or 3E. For KDF_TREE the 64 and 32 go out as 0200 and
    // 0100, in bits. Without an IV the AES unwrap sends A6*8, the default of RFC 3394, and fills
    // 24 wrapped bytes with zeros to 40. Values of unsuitable length or kind are refused before a
    // file is created, and a file whose value the token refuses is deleted again.
    check({
        {"generated for CRISP",
         CALL(writeKeyParam65(card, key(Magma, 0, true))),
         {{create("0020", "620700AA0000")},
          {"00DA0165", "6982"},
          {"00A40804 06 100010006003"},
          {"00E40000 02 0009"}},
         fails(0x6982)},
        {"GOST 28147-89 unwrap",
         CALL(writeUnwrappedKeyTlv(card, key(Gost28147, 17), 0x0103, b("01*32"), b("02*4"), b("03*8"))),
         {{create("0020", "026301AA0000")},
          {"00240100 44 8002003E B33E 8620 01*32 8E04 02*4 B40E 83020103 8708 03*8 B804 83020103"}}},
        {"KImp15",
         CALL(writeUnwrappedKeyTlvB(card, key(Kuznyechik, 0x20), 3, b("01*48"), b("03*8"))),
         {{create("0020", "820101AA2000")},
          {"00240100 4E 80020048 B448 8630 01*48 B404 83020003 B80E 83020003 8708 03*8"}}},
        {"KDF_TREE",
         CALL(writeDerivedKey(card, key(Gost28147, 16), {3, 1, 64, 32, b("0100 02")})),
         {{create("0020", "023301AA0000")},
          {"00240100 24 8002001E B21E 9418 01 00*6 0200 00*6 0100 00000003 010002 83020003"}}},
        {"twin",
         CALL(writeDerivedKeyTlv(card, 9, {2, 0}, Magma, 7, 5)),
         {{create("0040", "620001AA0400")}, {"00240100 12 8002000C B10C B404 83020007 B804 83020005"}}},
        {"AES unwrap",
         CALL(storeAesKeyWrapBlob(card, 9, {2, 0}, 3, b("01*24"), {})),
         {{create("0020", "220001AA0000")},
          {"00240100 40 8002003A B33A B80E 83020003 8708 A6*8 8628 01*24 00*16"}}},
        {"AES IV", CALL(storeAesKeyWrapBlob(card, 9, {2, 0}, 3, b("01*40"), b("02*7"))), {}, fails(0x6A80)},
        {"long parameter",
         CALL(writeUnwrappedKeyWithParams(card, key(Magma, 0), b("01"), {b("02*33"), {}})),
         {},
         fails(0x6A80)},
        {"wrong kind", CALL(importSecretKeyValue(card, key(Aes, 0), b("01*32"))), {}, fails(0x80100004)},
        {"long initial key", CALL(createInitKeyFile(card, CKK_MAGMA, 10, Bytes(0x10000))), {}, fails(0x6A80)},
        {"protocol context",
         CALL(createObjectFileWithValue(card, 9, 256, b("02*20"), b("01"))),
         {{"00A40804 04 10001000"},
          {"00A40804 06 100010000009", "6A82"},
          {"00E00000 27 6225 80020100 82021000 83020009 8506 3F0000FF0000 860F 47 02FF0200000002 00*7"},
          {"00DA0140 20 02*20 00*12"},
          {"00240100 07 80020001 A901 01", "6996"},
          {"00E40000 02 0009"}},
         fails(0x6996)},
    });
}

// Data is cut into pieces of 248 bytes. When enciphering, the first answer starts with an extra 00
// that does not belong to the result, so one byte more is requested, F9 for 248. When deciphering,
// that 00 is sent in front of the data instead.
TEST(ProtocolCrypto, StreamChainsAndCloses) {
    using enum PsoMode;
    // The first row gives 248 + 248 + 8 = 504 bytes, the length its caller asked for. If finish
    // comes before any data, its answer is the first one and carries the extra 00. A chain left
    // open is closed by the destructor, whose failures do not reach the caller. When 6A86 refuses
    // the closing command, a second form is tried; its failure is ignored if no answer is due, and
    // otherwise the caller gets the first status, 6A86.
    check({
        {"whole pieces",
         CALL(PsoStream{card, Encipher}.updateWithOutput(b("01*496"), 504)),
         {{"102A8680 F8 01*248 F9", "00 02*248 9000"},
          {"102A8680 F8 01*248 F8", "03*248 9000"},
          {"002A8600 08", "04*8 9000"}},
         gives("02*248 03*248 04*8")},
        {"deciphering",
         CALL(PsoStream{card, Decipher}.sendLast(b("01*16"), 16)),
         {{"002A8086 11 00 01*16 10", "02*16 9000"}},
         gives("02*16")},
        {"a tag before any data",
         CALL(PsoStream{card, Encipher}.finish(8)),
         {{"002A8600 09", "00 04*8 9000"}},
         gives("04*8")},
        {"closed when destroyed",
         CALL(PsoStream{card, ComputeChecksum}.update(b("01"))),
         {{"102A8E80 01 01"}, {"002A8E00 00", "6A86"}, {"002A8086 01 00 00"}}},
        {"fallback with nothing due",
         CALL(PsoStream{card, Encipher}.finish(0)),
         {{"002A8600 00", "6A86"}, {"002A8680 01 00 00", "6700"}}},
        {"fallback with an answer due",
         CALL(PsoStream{card, ComputeChecksum}.finish(16)),
         {{"002A8E00 10", "6A86"}, {"002A8086 01 00 00", "6700"}},
         fails(0x6A86)},
    });
}

TEST(ProtocolCrypto, OperationsGiveOnlyResultsOfTheRightLength) {
    // Sent ahead of each new setting of the environment. The answer 6A82 shows that its failure
    // does not stop the operation.
    const test::ScriptedExchange erase{"0022F400", "6A82"};
    const test::ScriptedExchange signingKey{"002241B6 03 840105"};
    // Both sizes are in bytes here and go out in bits: 8 becomes 00000040 and 16 becomes 0080. No
    // IV is set, and the command carries CC*8 in its place.
    const qv_crypt_cipher_params counterMode{
        .mode = QV_CRYPT_MODE_CTR, .section_size = 8, .segment_size = 16};
    // ECDSA takes the digest with its bytes reversed, and both halves of the signature are
    // reversed on the way back. Ed25519 has to see the message twice, with 102A0000 between the
    // passes. The IV of the MAC is combined with the first 8 bytes by exclusive or, 10 with 01
    // giving 11. A signature of the wrong length fails, but a hash of 33 bytes is cut to the 32
    // requested. In the last row the environment has 26 bytes and 19 are needed, so it is deleted
    // and made anew before use.
    check({
        {"RSA",
         CALL(psoComputeSignature(card, 5, b("01*256"), 256)),
         {erase, signingKey, {"102A9E9A FF 01*255"}, {"002A9E9A 01 01 00", "02*257 9000"}},
         fails(0xEA)},
        {"ECDSA",
         CALL(ecSignOnToken(card, 5, b("010203"))),
         {erase, signingKey, {"002A9E9A 03 030201 06", "111213 212223 9000"}},
         gives("131211 232221")},
        {"Ed25519 in two passes",
         CALL(ecSignOnTokenStream(card, 5, b("01*250"), 64)),
         {erase,
          signingKey,
          {"102A9E80 F8 01*248"},
          {"102A9E80 02 0101"},
          {"102A0000"},
          {"102A9E80 F8 01*248"},
          {"002A9E80 02 0101 40", "02*63 9000"}},
         fails(0xEA)},
        {"hash environment",
         CALL(mseSetHashOnToken(card, HashParamset::Streebog256)),
         {erase, {"002241AA 03 800102"}}},
        {"hash",
         CALL(hashOnToken(card, b("01*448"), {true, 32})),
         {{"102A9080 E0 01*224"}, {"002A9080 E0 01*224 20", "02*33 9000"}},
         gives("02*32")},
        {"MAC with an IV",
         CALL(macOnTokenChained(card, b("01*496"), b("10*8"))),
         {{"102A8E80 F8 11*8 01*240"}, {"102A8E80 F8 01*248"}}},
        {"MAC on an older token",
         CALL(macOnTokenFinal(card, {}, 4)),
         {{"002A8E00 04", "6A86"}, {"002A8E80 00 04", "02*4 9000"}},
         gives("02*4")},
        {"short MAC", CALL(macOnTokenFinal(card, {}, 4)), {{"002A8E00 04", "02*3 9000"}}, fails(0xEA)},
        {"counter mode",
         CALL(mseSetForKey(card, 5, counterMode)),
         {erase, {"0022C1B8 29 9501C0 830105 890107 8708 CC*8 8A14 00000000 00000040 0080 00*10"}}},
        {"agreement in a resized environment",
         CALL(agreeKeyOnToken(card, {5, 1, b("07"), b("01*64"), true})),
         {{"00A40804 04 10001000"},
          {"00A40004 02 0005 00", "6204 8002001A 9000"},
          {"00A40804 06 100010000005 FF", "6211 860F 47 02040200000002 00820000000000 9000"},
          {"00A40804 06 100010000005"},
          {"00E40000 02 0005"},
          {"00E00000 27 6225 82021000 80020013 83020005 8506 1F0000FF0000 860F 47 04040400000004 "
           "82828200000082"},
          {"00240100 19 80020013 A513 7B11 800105 A60C 950140 840105 800101 870107"},
          {"0022F305"},
          {"002A8086 40 01*64 40", "02*48 9000"}},
         throws(CKR_DEVICE_ERROR)},
    });
}

TEST(ProtocolVendor, RecordsAndLayoutsAreEncoded) {
    const StorageLayout layout{
        .data = {{0x10000, 4}}, .general = {{0, 9}}, .application = {{1, 2}, {3, 4}}, .dataAreaMiB = {7}};
    const DriveVolume volumes[] = {{0, 0x100, 1, 0}, {0, 0x200, 2, 5}};
    // The valid volume comes first, so the refusal without a command shows that the whole list is
    // checked before formatting starts.
    const DriveVolume badOwner[] = {volumes[0], {0, 1, 1, 2}};
    // Takes a single field of the decoded entry. Broken entries throw inside the call, so the
    // missing result is not dereferenced in those rows.
    const auto entry = CALL(gives(test::toHex(managementCommand4002(card, 1)->paramsetOid)));
    const auto list = CALL(getVolumesInfoCommand(card));
    // A record starts with its key as 8 bytes and the extra data, which together have to fit into
    // 255: 8 + 248 is one too many. A listing asks for the first key and then for the one after
    // the last key received; 6A82 means the end and counts as success, other refusals are
    // reported. In these entries A580 means 128 bytes, unlike the file parameters above, where a
    // length of 80 means no content.
    check({
        {"record",
         CALL(writeStorageRecord(card, StorageArea::Certificates, b("01*510"), 6, b("0203"))),
         {{"90591010 0A 00*7 06 0203"}, {"90591010 FF 01*255"}, {"80591010 FF 01*255 08", "00*6 012C 9000"}},
         gives(300)},
        {"long extra",
         CALL(writeStorageRecord(card, StorageArea::Data, b("01"), 0, b("02*248"))),
         {},
         fails(0x6A80)},
        {"short key",
         CALL(listedKeys(card, StorageArea::Data)),
         {{"80592002 08", "00*7 01 9000"}, {"80592003 08 00*7 01 08", "00*7 9000"}},
         listed(0xEA, "7 1 ")},
        {"keys before a refusal",
         CALL(listedKeys(card, StorageArea::Data)),
         {{"80592002 08", "00*7 01 9000"},
          {"80592003 08 00*7 01 08", "00*7 02 9000"},
          {"80592003 08 00*7 02 08", "6F00"}},
         listed(0x6F00, "7 1 2 ")},
        {"no more keys",
         CALL(listedKeys(card, StorageArea::Data)),
         {{"80592002 08", "00*7 01 9000"}, {"80592003 08 00*7 01 08", "6A82"}},
         listed(0, "7 1 ")},
        {"no records", CALL(listedKeys(card, StorageArea::Data)), {{"80592002 08", "6A82"}}, listed(0, "7 ")},
        {"no such area", CALL(getStorageInfo(card, StorageArea{0x11})), {}, throws(CKR_GENERAL_ERROR)},
        {"layout",
         CALL(managementCommand0000(card, layout)),
         {{"80590000 94 A070 01 00*5 02 00*9  00010000 00000004 00*40 "
           "00000001 00000002 01 00*7 44 0000FF000000FF 00*7 00*17  A120 00*15 00000007 00*13"}}},
        {"no data", CALL(managementCommand4010(card, {})), {{"80594010 00"}}},
        {"entry of 128 bytes",
         entry,
         {{"80594002 01 01 00", "8503 532001 A580 01*128 9000"}},
         gives("06092A8503070102010201")},
        {"entry of 63 bytes",
         entry,
         {{"80594002 01 01 00", "8503 132000 A53F 01*63 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"entry without description",
         entry,
         {{"80594002 01 01 00", "A540 01*64 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"entry with a short description",
         entry,
         {{"80594002 01 01 00", "8502 1320 A540 01*64 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"entry that runs past its end",
         entry,
         {{"80594002 01 01 00", "8505 00 9000"}},
         throws(CKR_DEVICE_ERROR)},
        {"format",
         CALL(formatDriveCommand(card, volumes)),
         {{"80531000 0A 8008 01 81 01 0100 000000"}, {"80531000 0A 8108 02 82 05 0200 000000"}}},
        {"format with a bad owner", CALL(formatDriveCommand(card, badOwner)), {}, fails(0x80100011)},
        {"volume without owner",
         list,
         {{"80531100 00", "8008 01 81 00 0100 000000 9000"}},
         fails(0x80100011)},
        {"short volume", list, {{"80531100 00", "8004 01810101 8100 9000"}}, throws(CKR_DEVICE_ERROR)},
    });
}

}  // namespace
}  // namespace quorlet
