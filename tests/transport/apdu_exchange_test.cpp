/*
 * Tests exchangeApdu against a scripted card, with no reader involved. The callback given to it
 * stands for the transmit function: it checks each command sent and plays back a prepared answer.
 * A table covers the status words that call for another command and the inputs that are refused,
 * and two further tests cover a long answer and one that never ends.
 */
#include "transport/apdu_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/hex.h"

namespace quorlet {
namespace {

namespace pcsc = platform::pcsc;
using enum pcsc::Protocol;
using test::hex;
using test::toHex;

// `sent` is compared with the output of toHex, so it must be spelled exactly that way. `answer` is
// only parsed, and includes the status word.
struct Step {
    const char* sent;
    const char* answer;
};

// An empty `wire` means that the command must be refused before anything is sent. The expected
// `status` is 0 for 90 00, the status word itself for other card errors, or a pcsc code.
struct Exchange {
    const char* what;
    pcsc::Protocol protocol;
    const char* command;
    std::vector<Step> wire;
    std::uint32_t status;
    const char* data;
};

// `received` is set before the size check, so a caller with too small a buffer still learns how
// much room it needs. Nothing is copied in that case.
pcsc::Result answerWith(ByteView bytes, MutableByteView buffer, std::size_t& received) {
    received = bytes.size();
    if (received > buffer.size()) return pcsc::kInsufficientBuffer;
    std::ranges::copy(bytes, buffer.begin());
    return pcsc::kSuccess;
}

// In the first row the final Le byte is held back under T=0. The card's 61 02 announces two bytes,
// 00 C0 00 00 02 fetches them, and AA BB 90 00 ends with status 0 and data AA BB. Where 6C 01
// arrives, the last byte is replaced by 01 only if it is an Le, and only once.
TEST(ApduExchange, FollowsTheTransportLevelStatusWords) {
    // clang-format off
    const Exchange exchanges[] = {
        {"T=0 drops Le and fetches", T0, "00 A4 08 04 02 10 00 00",
         {{"00 A4 08 04 02 10 00", "61 02"}, {"00 C0 00 00 02", "AA BB 90 00"}}, 0, "AA BB"},
        {"T=1 sends Le", T1, "00 A4 08 04 02 10 00 00", {{"00 A4 08 04 02 10 00 00", "AA 90 00"}}, 0, "AA"},
        {"parts are joined", T1, "00 B0 00 00 00",
         {{"00 B0 00 00 00", "01 61 01"}, {"00 C0 00 00 01", "02 61 00"}, {"00 C0 00 00 00", "03 90 00"}}, 0, "01 02 03"},
        {"storage fetches with its own header", T1, "90 59 10 02 01 07",
         {{"90 59 10 02 01 07", "61 01"}, {"90 59 10 02 01", "AA 90 00"}}, 0, "AA"},
        {"6Cxx corrects Le", T0, "00 CA 01 8A 00",
         {{"00 CA 01 8A 00", "6C 01"}, {"00 CA 01 8A 01", "AA 90 00"}}, 0, "AA"},
        {"6Cxx is followed once", T0, "00 CA 01 8A 00",
         {{"00 CA 01 8A 00", "6C 01"}, {"00 CA 01 8A 01", "6C 02"}}, 0x6C02, ""},
        {"6Cxx never overwrites data", T0, "00 20 00 02 01 31 00", {{"00 20 00 02 01 31", "6C 01"}}, 0x6C01, ""},
        {"6Cxx never overwrites P2", T1, "00 E4 00 00", {{"00 E4 00 00", "6C 01"}}, 0x6C01, ""},
        {"a refused fetch keeps the earlier data", T1, "00 B0 00 00 00",
         {{"00 B0 00 00 00", "01 61 01"}, {"00 C0 00 00 01", "02 69 82"}}, 0x6982, "01"},
        {"a warning comes with its data", T1, "00 B0 00 00 00", {{"00 B0 00 00 00", "01 62 83"}}, 0x6283, "01"},
        {"9001 is not success", T1, "00 B0 00 00 00", {{"00 B0 00 00 00", "90 01"}}, 0x9001, ""},
        {"nor is 0000", T1, "00 B0 00 00 00", {{"00 B0 00 00 00", "00 00"}}, pcsc::kUnexpected, ""},
        {"half a status word", T1, "00 B0 00 00 00", {{"00 B0 00 00 00", "90"}}, pcsc::kUnexpected, ""},
        {"T=0 refuses a short header", T0, "00 B0 00", {}, pcsc::kInvalidParameter, ""},
        {"T=0 refuses a wrong Lc", T0, "00 D6 00 00 05 01 02", {}, pcsc::kInvalidParameter, ""},
    };
    // clang-format on
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.what);
        std::size_t next = 0;
        const Response response =
            exchangeApdu(exchange.protocol, hex(exchange.command),
                         [&](ApduRole, ByteView apdu, MutableByteView buffer, std::size_t& received) {
                             // An unexpected extra command makes at() throw, which fails the test
                             // instead of reading past the script.
                             const Step& step = exchange.wire.at(next++);
                             EXPECT_EQ(toHex(apdu), step.sent);
                             return answerWith(hex(step.answer), buffer, received);
                         });
        // Catches the opposite case, an exchange that stops before the script is used up.
        EXPECT_EQ(next, exchange.wire.size());
        EXPECT_EQ(response.status, exchange.status);
        EXPECT_EQ(toHex(response.data), exchange.data);
    }
}

// Gives the same answer to whatever is sent and counts no calls, so a repeated transmit is allowed
// here, unlike in the table.
Response exchangeWithCardThatAlwaysSays(ByteView answer) {
    return exchangeApdu(T1, hex("00 B0 00 00 00"),
                        [&](ApduRole, ByteView, MutableByteView buffer, std::size_t& received) {
                            return answerWith(answer, buffer, received);
                        });
}

TEST(ApduExchange, GrowsItsBufferForALongAnswer) {
    // The answer takes 302 bytes with its status word. A smaller buffer gets kInsufficientBuffer
    // from answerWith, and the exchange must still deliver all 300 data bytes.
    const Response response = exchangeWithCardThatAlwaysSays(concat({Bytes(300), hex("90 00")}));
    EXPECT_EQ(response.status, 0u);
    EXPECT_EQ(response.data.size(), 300u);
}

TEST(ApduExchange, GivesUpOnAnEndlessAnswer) {
    // 61 10 promises 16 more bytes each time but brings none, so following it faithfully would
    // loop forever. The exchange has to stop by itself with an error.
    EXPECT_EQ(exchangeWithCardThatAlwaysSays(hex("61 10")).status, pcsc::kUnexpected);
}

}  // namespace
}  // namespace quorlet
