// The stand-in library through the system's own PC/SC declarations.
#include "simulator/pcsc/service.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winscard.h>

#include <future>

#include "simulator/card/token.h"

namespace quorlet::sim {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

#ifdef _WIN32
using NativeState = SCARD_READERSTATEW;
// Takes its arguments by value and passes them to the wide-character call, so the tests use one
// name on both platforms and kName has the matching character type.
constexpr auto connectTo = [](auto... arguments) { return SCardConnectW(arguments...); };
constexpr auto awaitChange = [](auto... arguments) { return SCardGetStatusChangeW(arguments...); };
constexpr const wchar_t* kName = L"Quorlet Simulator 00 00";
constexpr const wchar_t* kPlugAndPlay = LR"(\\?PnP?\Notification)";
#else
using NativeState = SCARD_READERSTATE;
constexpr auto connectTo = SCardConnect;
constexpr auto awaitChange = SCardGetStatusChange;
constexpr const char* kName = "Quorlet Simulator 00 00";
constexpr const char* kPlugAndPlay = R"(\\?PnP?\Notification)";
#endif

class StandInThreads : public testing::Test {
protected:
    void SetUp() override { use({}); }
    void TearDown() override { service.clear(); }

    // Starts over with the given options, so a test can call it again for another flavour. The
    // reader and the card have to be there before connect(), which asks for the reader by name. If
    // the ASSERT fails in a call from a test body, just this method returns and the body goes on
    // with the old card handle.
    void use(const Options& options) {
        service.clear(options);
        service.addReader();
        service.insertCard(makeToken());
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        card = connect();
    }

    // Opens one more shared handle in the same context. A test needs a second one to act as
    // another client of the card.
    SCARDHANDLE connect() const {
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        EXPECT_EQ(connectTo(context, kName, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol),
                  SCARD_S_SUCCESS);
        return handle;
    }

    // The answer, or the PC/SC result in its place.
    std::string send(std::string_view apdu) const {
        const Bytes command = hex(apdu);
        // Room for the longest short answer: 256 data bytes and the two status bytes.
        Bytes answer(258);
        auto length = static_cast<DWORD>(answer.size());
        const auto result = static_cast<Result>(SCardTransmit(card, SCARD_PCI_T1, command.data(),
                                                              static_cast<DWORD>(command.size()), nullptr,
                                                              answer.data(), &length));
        answer.resize(length);
        // A failed call is shown as its result in four bytes, so 0x80100069 reads "80 10 00 69"
        // and can be compared like a card answer.
        return toHex(result == scard::kSuccess ? answer : bigEndian(result, 4));
    }

    Result wait(NativeState& state, DWORD timeout) const {
        // Feeds back what the last call reported, without its changed flag, so the call waits for
        // something newer. A zeroed state means the caller knows nothing yet, and the first wait
        // on a present reader returns at once.
        state.dwCurrentState = state.dwEventState & ~DWORD{SCARD_STATE_CHANGED};
        return static_cast<Result>(awaitChange(context, timeout, &state, DWORD{1}));
    }

    // One instance serves the whole process, which is why TearDown clears it for the next test.
    Service& service = Service::instance();
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
};

TEST_F(StandInThreads, FlagsCommandsOutsideATransactionAndPinsLeftVerified) {
    send("00 84 00 00 08");
    EXPECT_THAT(service.takeViolations(), ElementsAre(HasSubstr("outside a transaction")));
    SCardBeginTransaction(card);
    send("00 20 00 02 08 3234363831333537");
    send("00 FE 00 00");
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    // Taking the violations empties the list: the one from before the transaction is not here
    // again. Leaving the card as it is at the end keeps the PIN verified, which gives the second
    // entry.
    EXPECT_THAT(service.takeViolations(), ElementsAre(HasSubstr("00 FE 00 00"), HasSubstr("still verified")));
}

TEST_F(StandInThreads, FaultsHitTheChosenCommand) {
    SCardBeginTransaction(card);
    // The count starts at the injection and the fault strikes once: of the three equal commands
    // below, the second gets 6F 00 and the others 90 00.
    service.injectAt(2, Fault::answer("6F 00"));
    service.injectOn("00 20 *", Fault::pull().afterRunning());
    EXPECT_EQ(send("80 40 00 00 00"), "90 00");
    EXPECT_EQ(send("80 40 00 00 00"), "6F 00");
    EXPECT_EQ(send("80 40 00 00 00"), "90 00");
    EXPECT_THAT(send("00 20 00 02 01 30"), testing::AnyOf("80 10 00 16", "00 00 00 1F"));
    // The card ran the command before it was pulled, so the wrong PIN cost a try although the
    // caller saw no answer.
    EXPECT_EQ(triesLeft(*service.card().memory.findPin(kUserReference)), kPinTries - 1);
    service.reinsertCard();
    // The new card does not revive the old handle, which keeps reporting the removal until it is
    // reconnected.
    EXPECT_EQ(send("80 40 00 00 00"), "80 10 00 69");
    EXPECT_THAT(service.takeViolations(), IsEmpty());
}

TEST_F(StandInThreads, OnlyPcscLiteKeepsATransactionAcrossAReset) {
    for (const Flavour flavour : {Flavour::PcscLite, Flavour::WinScard}) {
        use({.flavour = flavour});
        SCardBeginTransaction(card);
        service.resetCard();
        EXPECT_EQ(send("80 40 00 00 00"), "80 10 00 68");
        DWORD protocol = 0;
        SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol);
        SCardBeginTransaction(card);
        SCardEndTransaction(card, SCARD_LEAVE_CARD);
        // The begin before the reset has no end of its own. With PcscLite it still counts, so two
        // begins less one end leave the card reserved; with WinScard the reset dropped it, and one
        // less one leaves it free.
        EXPECT_EQ(service.isReserved(), flavour == Flavour::PcscLite);
    }
}

TEST_F(StandInThreads, ASecondClientWaitsForTheTransaction) {
    SCardBeginTransaction(card);
    // The capture runs connect() on the test's thread, so the new thread does nothing but wait for
    // the transaction.
    auto second =
        std::async(std::launch::async, [other = connect()] { return SCardBeginTransaction(other); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds{20}), std::future_status::timeout);
    // Has to come before get(), which would otherwise wait for ever.
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    EXPECT_EQ(second.get(), SCARD_S_SUCCESS);
}

TEST_F(StandInThreads, AWaitEndsWithAChangeACancelOrTheService) {
    NativeState state{};
    state.szReader = kName;
    ASSERT_EQ(wait(state, 0), scard::kSuccess);
    const auto waitThrough = [&](auto event) {
        auto result = std::async(std::launch::async, [&] { return wait(state, INFINITE); });
        // Returns once the service sees the waiting call, so the event cannot come too early and
        // be missed.
        EXPECT_TRUE(service.awaitWatcher());
        event();
        return result.get();
    };
    // A cancel with no call waiting is not kept for later: the next wait below still ends with
    // success.
    SCardCancel(context);
    EXPECT_EQ(waitThrough([&] { service.pullCard(); }), scard::kSuccess);
    EXPECT_TRUE(state.dwEventState & SCARD_STATE_EMPTY);
    EXPECT_EQ(waitThrough([&] { SCardCancel(context); }), scard::kCancelled);
    EXPECT_THAT(waitThrough([&] { service.stop(); }),
                testing::AnyOf(scard::kNoService, scard::kSystemCancelled));
}

TEST_F(StandInThreads, OnlyWinScardReportsReadersThatCameOrWentBetweenCalls) {
    for (const Flavour flavour : {Flavour::PcscLite, Flavour::WinScard}) {
        use({.flavour = flavour});
        NativeState plugAndPlay{};
        plugAndPlay.szReader = kPlugAndPlay;
        NativeState reader{};
        reader.szReader = kName;
        // Records the present set of readers, against which the call after removeReader() is
        // compared.
        wait(plugAndPlay, 0);
        service.removeReader();
        const bool isWindows = flavour == Flavour::WinScard;
        // With a timeout of zero nothing can change during the call itself, so PcscLite times out,
        // while WinScard compares with the state handed in.
        EXPECT_EQ(wait(plugAndPlay, 0), isWindows ? scard::kSuccess : scard::kTimeout);
        EXPECT_EQ(wait(reader, 0), isWindows ? scard::kSuccess : scard::kUnknownReader);
    }
}

}  // namespace
}  // namespace quorlet::sim
