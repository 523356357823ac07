// The module's tests are worth only as much as the card is strict, so these show above all what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/card/terminal.h"
#include "simulator/card/token.h"

namespace quorlet::sim {
namespace {

using testing::IsEmpty;

constexpr std::string_view kUserOnly = "43 0202 00000000 02 00000000000000";
const std::string kVerifyUser = "00 20 00 02 08 3234363831333537";
const std::string kVerifySo = "00 20 00 01 08 3133353732343638";
// Names the same PIN as kVerifyUser but with a one-byte value, so each use costs a try.
const std::string kWrongUserPin = "00 20 00 02 01 30";

// The answer ends with the status word and may be a pattern for matches() instead of literal
// bytes.
struct Step {
    std::string command;
    std::string answer;
};

// Plays literal commands against a simulated token. A violation that the card has recorded fails
// the test at its end, so a test that provokes one on purpose has to empty the list first.
class SimulatedCard : public testing::Test {
protected:
    // A mismatch ends this call to play but not the test that made it, since ASSERT only returns
    // from the current function.
    void play(const std::vector<Step>& steps) {
        for (const auto& [command, answer] : steps) {
            const Bytes actual = card.transmit(hex(command));
            ASSERT_TRUE(matches(actual, answer))
                << command << " gave " << toHex(actual) << ", not " << answer;
        }
    }

    void TearDown() override { EXPECT_THAT(card.violations, IsEmpty()); }

    // The card must be declared before the terminal that is built on it. Tests replace the token
    // by assigning to this member, which keeps the terminal attached.
    Card card = makeToken();
    Terminal terminal{card};
};

TEST_F(SimulatedCard, EveryModelMakesATokenThatTakesItsPins) {
    for (const Model& each : models()) {
        SCOPED_TRACE(each.name);
        card = makeToken(each);
        play({{kVerifyUser, "9000"}, {kVerifySo, "9000"}, {"00 A4 08 04 06 1000 1001 8002", "*"}});
        // The answer to the SELECT is left open, so the card's own state shows that the path was
        // followed down from 3F00.
        EXPECT_EQ(card.state.directory, (Path{0x3F00, 0x1000, 0x1001, 0x8002}));
        EXPECT_FALSE(isDefaultPin(*card.memory.findPin(kUserReference)));
        EXPECT_TRUE(isDefaultPin(*makeToken(each, Condition::Blank).memory.findPin(kUserReference)));
    }
}

// Among the faults are an Lc of 4 with two bytes behind it, a path of odd length, chaining on a
// command that does not take it, and a template that announces 5 bytes but holds 2.
TEST_F(SimulatedCard, MalformedCommandsAreFlagged) {
    for (const auto& step : std::vector<Step>{
             {"00 A4 08", "6700"},
             {"00 A4 08 04 04 1000", "6700"},
             {"00 A4 08 04 03 100010", "6700"},
             {"00 FE 00 00", "6D00"},
             {"10 D6 00 00 01 00", "6884"},
             {"00 B0 80 00 01", "6A86"},
             {"00 20 00 05 01 30", "6A86"},
             {"00 E0 00 00 04 62 05 8202", "6A80"},
             {"00 24 01 02 07 80020002 A601 30", "6A80"},
             {"80 59 10 10 01 00 08", "6700"},
         }) {
        play({step});
        // Steps are played one at a time so that each can be held to exactly one violation. The
        // exchange also clears the list for the next step and for TearDown.
        EXPECT_EQ(std::exchange(card.violations, {}).size(), 1U) << step.command;
    }
}

TEST_F(SimulatedCard, FilesFollowTheirAccessRulesOnceTheyAreNoLongerNew) {
    terminal.select("1000 1001 8001");
    terminal.createFile(0x4001, hex("010203"), kUserOnly);
    // The SO's PIN alone does not open the file, the user's does. The file has 3 bytes: two
    // written at offset 2 would end at 4 and are refused, while one turns 010203 into 0102FF.
    // After 80 40 00 02 the user's right is gone again.
    play({{"00 A4 00 04 02 4001", "9000"},
          {"00 B0 00 00 03", "6982"},
          {"00 D6 00 00 01 FF", "6982"},
          {"00 E4 00 00 02 4001", "6982"},
          {kVerifySo, "9000"},
          {"00 B0 00 00 03", "6982"},
          {kVerifyUser, "9000"},
          {"00 D6 00 02 02 FFFF", "6700"},
          {"00 D6 00 02 01 FF", "9000"},
          {"00 B0 00 00 03", "0102FF 9000"},
          {"00 B0 00 03 01", "6B00"},
          {"80 40 00 02 00", "9000"},
          {"00 B0 00 00 03", "6982"}});
}

TEST_F(SimulatedCard, CreationNeedsTheRightAFreeNameAndMemory) {
    const auto create = [](const std::string& id, const std::string& size) {
        // Lc is 23 hex, 35 bytes: the 2-byte template header, four fields of 4 bytes and the 86
        // field of 2 + 15. A change to a field has to be carried into both lengths.
        return "00 E0 00 00 23 6221 82020100 8002" + size + "8302" + id + "85020000 860F" +
               std::string(30, '0');
    };
    terminal.select("1000 1001");
    card.memory.leaveFree(100);
    // With 100 bytes free, files of 16 and 1 bytes leave 13 hex, 19, which makes 32 bytes of
    // overhead for each. After the first file 52 are left, too few for 32 + 32 but enough for 1 +
    // 32. The listing at the end follows the order of creation, not of ids.
    play({{create("0002", "0010"), "6982"},
          {kVerifyUser, "9000"},
          {create("0002", "0010"), "9000"},
          {create("0002", "0001"), "6A89"},
          {create("0001", "0020"), "6A84"},
          {create("0001", "0001"), "9000"},
          {"00 CA 01 8A 04", "00000013 9000"},
          {"00 A4 00 06 02 1001 00", "62 ?? 80020010 82020100 83020002 *"},
          {"00 A4 00 06 02 0002 00", "62 ?? 80020001 82020100 83020001 *"},
          {"00 A4 00 06 02 0001 00", "6A82"}});
}

TEST_F(SimulatedCard, KeysGoToTheirOwnDirectoryAndOnlyPublicOnesCanBeRead) {
    terminal.verify(kUserReference, kUserPin);
    terminal.createObject(7, 32, "63 E0 00 AA 00 00", Terminal::kOpenRules,
                          join({hex("1020"), Bytes(32, 1)}));
    // The private key lands under 6002 and stays unreadable even with the user's PIN verified.
    play({{"00 A4 08 04 08 1000 1000 6002 0007 00", "62 ?? 80020020 82021000 83020007 8506 63E008 *"},
          {"00 B0 00 00 20", "6982"}});
    terminal.createObject(7, 64, "73 E0 00 AA 00 00", Terminal::kOpenRules,
                          join({hex("1040"), Bytes(64, 2)}));
    // The public key has the same id 7 under 6001. The file is two bytes longer than the value
    // written, and these read as zeros.
    EXPECT_EQ(terminal.readFile("1000 1000 6001 0007"), join({hex("1040"), Bytes(64, 2), Bytes(2)}));
}

TEST_F(SimulatedCard, WrongPinsBlockUntilTheSoUnblocks) {
    // A VERIFY without data only asks for the state: it repeats 63C9 without costing a try, and
    // gives 9000 once the PIN is verified. The right PIN also restores the count, so the loop
    // below needs all kPinTries to block it.
    play({{kWrongUserPin, "63C9"}, {"00 20 00 02", "63C9"}, {kVerifyUser, "9000"}, {"00 20 00 02", "9000"}});
    for (unsigned i = 0; i < kPinTries; ++i) play({{kWrongUserPin, "63??"}});
    play({{kVerifyUser, "6983"},
          {"00 CA 01 02 26", "6224 80020008 820110 83020002 8506 010602A0 *"},
          {"00 2C 03 02", "6982"},
          {kVerifySo, "9000"},
          {"00 2C 03 02", "9000"},
          {kVerifyUser, "9000"}});
    // A reset ends the verification but keeps the restored count, so the query now reports 10
    // tries, 63CA.
    card.reset();
    play({{"00 20 00 02", "63CA"}});
}

TEST_F(SimulatedCard, APinsStampMovesOnlyWithItsValueWhichAlsoLiftsItsMark) {
    const Bytes stamp = terminal.run("80 7E 32 01 04");
    // A failed try, a written mark and a refused change all leave the PIN's value alone, and so
    // must leave the stamp alone. Changing the other PIN must not move it either.
    play({{kWrongUserPin, "63C9"},
          {kVerifySo, "9000"},
          {"00 DA 01 62 04 02000000", "9000"},
          {"00 24 01 02 07 80020001 A601 30", "6F89"}});
    terminal.changePin(kSoReference, "another");
    EXPECT_EQ(terminal.run("80 7E 32 01 04"), stamp);
    play({{"00 CA 01 62 00", "02000000 9000"}});
    terminal.changePin(kUserReference, "another");
    EXPECT_NE(terminal.run("80 7E 32 01 04"), stamp);
    play({{"00 CA 01 62 00", "00000000 9000"}});
}

TEST_F(SimulatedCard, ALinkIsSatisfiedByAnyOfItsPins) {
    terminal.verify(kUserReference, kUserPin);
    terminal.createObject(4, 8, "21 06 00 AA 00 00", Terminal::kOpenRules);
    terminal.changePin(4, "pair one");
    terminal.createObject(2, 8, "16 00 00 AA 00 00", Terminal::kOpenRules, hex("F1 06 11 04 0102 0104"));
    terminal.select("1000 1001");
    terminal.createFile(1, hex("55"), "01 04000000000000 82000000000000");
    // The user's PIN was verified for the set-up. Without this the read below could succeed on
    // that right and prove nothing about the link.
    terminal.dropRights();
    play({{"00 A4 00 04 02 0001", "9000"}, {kVerifySo, "9000"}, {"00 B0 00 00 01", "6982"}});
    terminal.verify(4, "pair one");
    play({{"00 B0 00 00 01", "55 9000"}});
}

TEST_F(SimulatedCard, FormattingNeedsTheSoAndAFormatCutShortCanBeRepaired) {
    const std::uint32_t counter = card.memory.changeCounter;
    // Between 80 7A and 80 8A the card has no directory 1000 and its SO PIN answers as blocked.
    // The repair must therefore work without a new verification.
    play({{"80 7A 00 00", "6982"},
          {"80 8A 00 00", "6985"},
          {kVerifySo, "9000"},
          {"80 7A 00 00", "9000"},
          {"00 A4 08 04 02 1000", "6A82"},
          {"80 84 4E 19", "6985"},
          {"00 20 00 01", "6983"},
          {"80 8A 00 00", "9000"}});
    // The counter goes on from its old value instead of starting again with the new file system.
    EXPECT_GT(card.memory.changeCounter, counter);
}

TEST_F(SimulatedCard, T0AnnouncesLengthsAndTakesNoLeBesideData) {
    card = makeToken("qvsc");
    // 6C04 means that the command should be repeated with Le 04. 6122 means that 22 hex, 34 bytes,
    // are waiting for GET RESPONSE. The last command carries both data and Le, which is refused
    // and is the one violation expected.
    play({{"00 CA 01 62 00", "6C04"},
          {"00 CA 01 62 04", "00000000 9000"},
          // The repeated command must not run again: the first has already entered the child.
          {"00 A4 00 04 00", "6C22"},
          {"00 A4 00 04 22", "6220 80020010 82023800 83026000 *"},
          {"00 A4 08 04 02 1000", "6122"},
          {"00 C0 00 00 22", "6220 80020010 82023800 83021000 *"},
          {"00 A4 08 04 02 1000 00", "6700"}});
    EXPECT_EQ(std::exchange(card.violations, {}).size(), 1U);
}

TEST_F(SimulatedCard, StorageRecordsAreChainedInAndFetchedOut) {
    const std::string piece = toHex(Bytes(255, 0xAB));
    // CLA 90 marks a piece that more will follow. These two send 8 zero bytes and 255 bytes of
    // content, and the tests add the last piece.
    const std::vector<Step> writeStart{{"90 59 10 10 08 0000000000000000", "9000"},
                                       {"90 59 10 10 FF" + piece, "9000"}};
    play(writeStart);
    // The record is 255 + 2 = 257 bytes long. Le 00 fetches 256 of them, up to CD, and 6101
    // announces the one that is left.
    play({{"80 59 10 10 02 CDEF 08", "0000000000000001 9000"},
          {"90 59 10 11 08 0000000000000001 00", piece + "CD 6101"},
          {"90 59 10 11 01", "EF 9000"}});
    // While the first record is there a second one is refused, and the refusal shows only at the
    // last piece.
    play(writeStart);
    play({{"80 59 10 10 02 CDEF 08", "6FC1"},
          {"80 59 10 05 08", "0000000000000001 9000"},
          {"80 59 10 03 08 0000000000000001 08", "6A82"},
          {"80 59 10 15 08 0000000000000001", "9000"},
          {"80 59 10 02 08", "6A82"}});
    // The stored record and the later 80 59 10 15 count as one change each, the refused write as
    // none.
    EXPECT_EQ(card.memory.areas.at(0x10).changeCounter, card.memory.areas.at(0x20).changeCounter + 2);
}

}  // namespace
}  // namespace quorlet::sim
