/*
 * Drives C_EX_SlotManage by mode number against a simulated token and checks the returned code,
 * the fields written back and the command bytes that reached the card. A test picks a model with
 * useToken, edits the card's memory directly to set up a state, and replaces chosen answers
 * through service.injectOn. The fixtures with their own requests cover initialisation with a key
 * and the application records, which are written, listed and read back by a 64-bit key. Some modes
 * are refused while a session is open, so the place of openSession within a test matters.
 */
#include "module/management/management_test.h"

namespace quorlet::test {
namespace {

using SlotManage = ManagementTest;
using testing::ElementsAre;

TEST_F(SlotManage, RefusesUnknownModesMissingArgumentsAndTokensWithoutCryptography) {
    CK_ULONG number = 0;
    // The argument is a valid pointer here, so the refusal is due to the mode. Mode 136 is in the
    // list because it takes no argument: it is refused with a pointer and accepted with null.
    for (const CK_ULONG mode : {2, 8, 128, 136, 138, 147})
        EXPECT_EQ(slotManage(mode, number), CKR_ARGUMENTS_BAD) << mode;
    // These modes need an argument, so null is refused for each of them. Mode 136 is left out, as
    // null is what it expects.
    for (const CK_ULONG mode : {4, 5, 6, 7, 129, 130, 131, 132, 133, 134, 135, 137, 144, 145, 146}) {
        EXPECT_EQ(vendor->C_EX_SlotManage(slot, mode, nullptr), CKR_ARGUMENTS_BAD) << mode;
    }
    // Mode and argument are both good, which leaves the slot number as the one thing to refuse.
    EXPECT_EQ(vendor->C_EX_SlotManage(1000, 7, &number), CKR_SLOT_ID_INVALID);
    useToken("mora");
    EXPECT_EQ(slotManage(7, number), CKR_FUNCTION_NOT_SUPPORTED);
    // The result must stay the same with the card out: the lack of support is reported, not the
    // missing card.
    service.pullCard();
    EXPECT_EQ(slotManage(7, number), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(SlotManage, AModeThatTheModelLacksSendsNothing) {
    useToken("qvsc");
    ExtendedInitParams params = initParams();
    Blob bytes(32);
    const Attributes key{{CKA_VALUE, bytes}, {CKA_GOSTR3410_PARAMS, bytes}};
    EXPECT_THAT(
        (std::vector{
            slotManage(4, CK_VENDOR_CHALLENGE{.object = 1}),
            slotManage(6, CK_VENDOR_INIT_WITH_AUTH_KEY{sizeof(CK_VENDOR_INIT_WITH_AUTH_KEY), in(kSoPin), 8,
                                                       &params, bytes.data(), 32, 5, CKK_GOST28147}),
            slotManage(
                129,
                CK_VENDOR_INIT_WITH_PIN_PAIRS{.pSoPin = in(kSoPin), .ulSoPinLen = 8, .pParams = &params}),
            slotManage(133, CK_VENDOR_BUFFER{bytes.data(), 1}),
            slotManage(134, CK_VENDOR_MANAGEMENT_KEY{0, key.data(), 2}),
            slotManage(135, CK_VENDOR_RESTART_DRIVE{0x80008007, in(kSoPin), 8}),
            vendor->C_EX_SlotManage(slot, 136, nullptr),
            slotManage(137, CK_VENDOR_RECORD{}),
            slotManage(144, CK_VENDOR_RECORD_LIST{}),
            slotManage(145, CK_VENDOR_RECORD{}),
        }),
        testing::Each(CKR_FUNCTION_NOT_SUPPORTED));
    // The counts are unsigned, so a sum of zero means that each is zero. 00 20 is the VERIFY
    // command; its absence shows that the requests carrying an officer PIN were refused before the
    // PIN was presented and could not use up a try.
    EXPECT_EQ(countSent("80 59 40 *") + countSent("80 59 31 *") + countSent("80 7E *") + countSent("00 20 *"),
              0U);
}

TEST_F(SlotManage, AChallengeIsAnsweredWithEightBytes) {
    useToken("velsc");
    CK_VENDOR_CHALLENGE request{.object = 2};
    std::ranges::copy(countingBytes(32), request.challenge);
    ASSERT_OK(slotManage(4, request));
    // The object number 2 travels as the fourth byte, 20 is the length of the challenge (32) and
    // the final 08 asks for eight bytes back.
    EXPECT_EQ(commands().back(), "80 7E 00 02 20 " + toHex(countingBytes(32)) + " 08");
    // The response field holds the data without the status word, so 90 00 is added before it is
    // compared with the raw answer.
    EXPECT_EQ(toHex(request.response) + " 90 00", toHex(service.exchanges().back().answer));

    // Seven bytes with a good status are a malformed answer and give CKR_FUNCTION_FAILED, while an
    // error status such as 69 82 gives CKR_DEVICE_ERROR.
    service.injectOn("80 7E 00 02 *", Fault::answer("01 02 03 04 05 06 07 90 00"));
    EXPECT_EQ(slotManage(4, request), CKR_FUNCTION_FAILED);
    service.injectOn("80 7E 00 02 *", Fault::answer("69 82"));
    EXPECT_EQ(slotManage(4, request), CKR_DEVICE_ERROR);
    // Object 2 was accepted above, so 3 checks the upper edge of the range and 0 the lower one.
    for (const CK_BYTE object : Blob{0, 3})
        EXPECT_EQ(slotManage(4, CK_VENDOR_CHALLENGE{.object = object}), CKR_ARGUMENTS_BAD);
}

TEST_F(SlotManage, TellsTheLimitsAndTriesOfPins) {
    ASSERT_OK(format(*this));
    ASSERT_OK(setLocalPin(*this, 31, kNewUserPin, "local-pin"));
    // No call to the module sets this count or the flag below. They are written straight into the
    // simulated card, so the 2 expected later has to come from the card.
    setTriesLeft(card(), 31, 2);
    card().memory.findPin(31)->proprietary[sim::kFlagsIndex] |= 0x80;
    CK_VENDOR_LOCAL_PIN_INFO pin{.ulPinId = 31};
    ASSERT_OK(slotManage(5, pin));
    EXPECT_THAT(
        (std::vector<CK_ULONG>{pin.ulMinLen, pin.ulMaxLen, pin.ulRetryLimit, pin.ulRetriesLeft, pin.flags}),
        ElementsAre(6, 249, 3, 2, 0b101));
    // 0x11F cut down to one byte is 0x1F, which is 31, the PIN that exists here. The identifier
    // must therefore be checked at full width before it is narrowed for a command. 32 is one past
    // the PIN number accepted above.
    for (const CK_ULONG id : {2, 32, 0x11F}) {
        EXPECT_EQ(slotManage(5, CK_VENDOR_LOCAL_PIN_INFO{.ulPinId = id}), CKR_ARGUMENTS_BAD);
    }
    // 3 passes the range check, but this test has set only local PIN 31, so the failure is a
    // device error and not a bad argument.
    EXPECT_EQ(slotManage(5, CK_VENDOR_LOCAL_PIN_INFO{.ulPinId = 3}), CKR_DEVICE_ERROR);

    CK_VENDOR_PIN_PAIR_RETRIES pair{};
    ASSERT_OK(slotManage(132, pair));
    EXPECT_THAT((std::vector<CK_ULONG>{pair.ulUserRetriesLeft, pair.ulSoRetriesLeft}), ElementsAre(3, 5));
    EXPECT_EQ(slotManage(132, CK_VENDOR_PIN_PAIR_RETRIES{.ulPairIndex = 6}), CKR_ARGUMENTS_BAD);
    // A size one byte short of the structure is refused, so a caller built with a smaller layout
    // is not written past its end.
    EXPECT_EQ(slotManage(146, CK_VENDOR_PIN_PAIR_STATUS{.ulSize = sizeof(CK_VENDOR_PIN_PAIR_STATUS) - 1}),
              CKR_ARGUMENTS_BAD);

    EXPECT_EQ(slotManage(7, CK_USER_TYPE{2}), CKR_ARGUMENTS_BAD);
    useToken("ky6");  // it has no marks to read
    EXPECT_OK(slotManage(7, CK_USER_TYPE{CKU_USER}));
}

// A token that then gives only the tries left is judged by the limit that those modes read last.
TEST_F(SlotManage, ThePairsCountersRefreshTheLimitsThatTokenInformationFallsBackOn) {
    // Both modes go through the same steps, so each is kept as a call that the loop can make at
    // the right moment.
    const std::pair<CK_ULONG, std::function<CK_RV()>> modes[] = {
        {132, [&] { return slotManage(132, CK_VENDOR_PIN_PAIR_RETRIES{}); }},
        {146,
         [&] {
             return slotManage(146, CK_VENDOR_PIN_PAIR_STATUS{.ulSize = sizeof(CK_VENDOR_PIN_PAIR_STATUS)});
         }},
    };
    for (const auto& [mode, readCounters] : modes) {
        SCOPED_TRACE(mode);
        useToken("vel");
        // The byte holds the limit in one half and the tries left in the other. 0xAA is 10 of 10,
        // which tokenInfo reads first; the card then changes to 0x55, 5 of 5. Judged by the old
        // limit of 10, five tries left would count as low. Judged by the limit of 5 that
        // readCounters has just fetched, they do not.
        card().memory.findPin(sim::kUserReference)->proprietary[sim::kTriesIndex] = 0xAA;
        tokenInfo();
        card().memory.findPin(sim::kUserReference)->proprietary[sim::kTriesIndex] = 0x55;
        ASSERT_OK(readCounters());
        // 6A 88 says that the requested data was not found, which forces the fallback. The
        // injection must come after readCounters, so that it meets the query made by tokenInfo.
        service.injectOn("00 CA 01 02 *", Fault::answer("6A 88"));
        EXPECT_EQ(tokenInfo().flags & CKF_USER_PIN_COUNT_LOW, 0U);
    }
}

class InitWithKey : public ManagementTest {
protected:
    using Request = CK_VENDOR_INIT_WITH_AUTH_KEY;

    ExtendedInitParams params = initParams();
    Blob key = countingBytes(32);
    // Holds the addresses of params and key, so both must be declared before it and live as long.
    // Tests change a copy of the structure, but the copies still share these two buffers.
    const Request good{sizeof(Request), in(kSoPin), lengthOf(kSoPin), &params, key.data(), 32, 7, CKK_MAGMA};
};

TEST_F(InitWithKey, StoresTheKeyAndReadsItsTypeOnlyFromTheLongForm) {
    ASSERT_OK(slotManage(6, Request{good}));
    // The officer PIN has to be verified before the token is initialised by 80 7A, and the last
    // command can only follow that.
    EXPECT_TRUE(sentInOrder({"00 20 00 01 *", "80 7A 02 00 *", "80 84 4E 19 *"}));
    const sim::File magma = *card().memory.findObject(sim::ObjectKind::SecretKey, 0xF0);
    EXPECT_EQ(magma.content, key);
    // The requested limit of 7 fills both halves of the byte: a new key starts with as many tries
    // left as its limit.
    EXPECT_EQ(magma.proprietary[sim::kTriesIndex], 0x77);
    openSession();
    EXPECT_OK(tryLogin(CKU_USER, kNewUserPin));

    useToken("vel");
    Request shorter = good;
    // The size now ends just before keyType, although the memory behind it still holds CKK_MAGMA.
    // The module must go by the size and ignore that value, so the key's stored properties differ
    // from those of the long form.
    shorter.ulSize = offsetof(Request, keyType);
    ASSERT_OK(slotManage(6, shorter));
    EXPECT_NE(card().memory.findObject(sim::ObjectKind::SecretKey, 0xF0)->proprietary, magma.proprietary);
}

// A phone that reads the token learns the maker's service and the application that serves it; both names
// are build settings.
TEST_F(InitWithKey, LeavesTheNdefRecordsOfTheBuildForPhones) {
    ASSERT_OK(slotManage(6, Request{good}));
    const std::string_view serviceType = QUORLET_NDEF_SERVICE_TYPE;
    const std::string_view package = QUORLET_NDEF_ANDROID_PACKAGE;
    // Hides the helper of the same name, because the length fields of these records are one byte
    // wide. A text longer than 255 characters would wrap.
    const auto lengthOf = [](std::string_view text) { return static_cast<std::uint8_t>(text.size()); };
    // 0x94 marks the first record of the message, in short form and with an external type; the
    // 0x00 is its empty payload. The second record starts with 0x54, which has the end mark in
    // place of the begin mark.
    Blob message{0x94, lengthOf(serviceType), 0x00};
    message.insert(message.end(), serviceType.begin(), serviceType.end());
    const std::string_view androidType = "android.com:pkg";
    message.insert(message.end(), {0x54, lengthOf(androidType), lengthOf(package)});
    message.insert(message.end(), androidType.begin(), androidType.end());
    message.insert(message.end(), package.begin(), package.end());

    // The file starts with the message length in two bytes. The upper one is fixed at zero, and
    // the resize to 128 leaves room for at most 126 bytes of message, with zeros after it.
    Blob file{0x00, static_cast<std::uint8_t>(message.size())};
    file.insert(file.end(), message.begin(), message.end());
    file.resize(128);
    EXPECT_EQ(card().memory.find({sim::kNdefApplication, 0xE104})->content, file);
    // This file has to agree with the one above: it names file E104 and gives its size as 00 80,
    // which is 128. Its own length comes first, 00 0F for 15 bytes.
    EXPECT_EQ(card().memory.find({sim::kNdefApplication, 0xE103})->content,
              hex("00 0F 20 00 80 00 80 04 06 E1 04 00 80 00 00"));
}

TEST_F(InitWithKey, RefusalsComeBeforeThePinAndFailuresLeaveNothingVerified) {
    // Each case spoils one field of a good request. A limit of 0 or 11 and a key of 31 bytes are
    // just outside what is accepted, and an officer PIN of 250 bytes has its own code,
    // CKR_PIN_LEN_RANGE.
    const std::pair<void (*)(Request&), CK_RV> cases[] = {
        {[](Request& r) { --r.ulSize; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.pParams = nullptr; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.pKey = nullptr; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.ulKeyLen = 31; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.ulKeyRetryLimit = 0; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.ulKeyRetryLimit = 11; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.keyType = CKK_AES; }, CKR_ARGUMENTS_BAD},
        {[](Request& r) { r.ulSoPinLen = 250; }, CKR_PIN_LEN_RANGE},
    };
    for (const auto& each : cases) {
        Request request = good;
        each.first(request);
        // The loop variable refers into the array, so the subtraction gives the index of the
        // failing case.
        EXPECT_EQ(slotManage(6, request), each.second) << &each - cases;
    }
    openSession();
    EXPECT_EQ(slotManage(6, Request{good}), CKR_SESSION_EXISTS);
    // Covers the spoiled requests as well as the open session: none of these refusals may cost the
    // officer a try.
    EXPECT_EQ(countSent("00 20 *"), 0U);

    closeSessions();
    // The PIN has been verified by the time 80 7A fails, so 80 40 must follow the failure to end
    // the verified state.
    service.injectOn("80 7A *", Fault::answer("6F 00"));
    EXPECT_EQ(slotManage(6, Request{good}), CKR_DEVICE_ERROR);
    EXPECT_TRUE(sent({"80 7A *", "80 40 00 00 00"}));
}

TEST_F(SlotManage, UploadsDataUpToTheCapacity) {
    Blob data = countingBytes(1024 * 1024 + 1);
    ASSERT_OK(slotManage(133, CK_VENDOR_BUFFER{data.data(), 256}));
    // 256 bytes do not fit into one command. The first carries 255 (FF) and has the chaining bit
    // set, 90 instead of 80; the second carries the one byte left, at offset 255. The capacity is
    // asked for before both.
    EXPECT_TRUE(sent({"80 59 40 05 04", "90 59 40 10 FF 00 01 *",
                      "80 59 40 10 01 " + toHex(std::span{data}.subspan(255, 1))}));
    // The buffer is one byte over 1 MiB and is refused; after pop_back it fills the capacity
    // exactly and is accepted.
    EXPECT_EQ(slotManage(133, CK_VENDOR_BUFFER{data.data(), lengthOf(data)}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(slotManage(133, CK_VENDOR_BUFFER{nullptr, 0}), CKR_ARGUMENTS_BAD);
    data.pop_back();
    ASSERT_OK(slotManage(133, CK_VENDOR_BUFFER{data.data(), lengthOf(data)}));
    EXPECT_TRUE(card().memory.management.data == data);

    // The answer counts in MiB: 0x1000 is 4096, and 4096 MiB make 4 GiB. The product needs more
    // than 32 bits, or even one byte would seem too much.
    service.injectOn("80 59 40 05 *", Fault::answer("00 00 10 00 90 00"));  // 4 GiB, which is 0 in 32 bits
    EXPECT_OK(slotManage(133, CK_VENDOR_BUFFER{data.data(), 1}));
}

TEST_F(SlotManage, ReadsAManagementKey) {
    card().memory.management.keys = {{hex("00 20 00"), Blob(64)}, {hex("40 30 01"), countingBytes(128)}};
    Blob value(128);
    Blob params(11);
    CK_ATTRIBUTE wanted[] = {{CKA_GOSTR3410_PARAMS, params.data(), 11}, {CKA_VALUE, value.data(), 128}};
    const auto read = [&](CK_ULONG index, CK_ULONG count = 2) {
        return slotManage(134, CK_VENDOR_MANAGEMENT_KEY{index, wanted, count});
    };
    ASSERT_OK(read(1));
    // The number of keys is read first, and only then the key, whose index is sent as a single
    // byte. Index 1 is the second key, as counting starts at 0.
    EXPECT_TRUE(sent({"80 59 40 01 04", "80 59 40 02 01 01 00"}));
    EXPECT_EQ(value, countingBytes(128));
    EXPECT_EQ(toHex(params), "06 09 2A 85 03 07 01 02 01 02 02");

    EXPECT_EQ(read(2), CKR_ARGUMENTS_BAD);
    // A count of 1 passes only the parameters; the request has to ask for the value too.
    EXPECT_EQ(read(1, 1), CKR_TEMPLATE_INCONSISTENT);
    // Raises the number of keys to 0x200, so that 0x101 is below it and the check against the
    // count cannot be what refuses it. Cut to one byte, 0x101 would be 1.
    service.injectOn("80 59 40 01 *", Fault::answer("00 00 02 00 90 00"));
    EXPECT_EQ(read(0x101), CKR_ARGUMENTS_BAD) << "an index that cannot be sent must not give key 1";
    wanted[1].ulValueLen = 127;
    EXPECT_EQ(read(1), CKR_BUFFER_TOO_SMALL);
}

TEST_F(SlotManage, TheBareCommandNeedsASlotWithoutSessions) {
    ASSERT_OK(vendor->C_EX_SlotManage(slot, 136, nullptr));
    EXPECT_EQ(commands().back(), "80 59 42 00");
    openSession();
    EXPECT_EQ(vendor->C_EX_SlotManage(slot, 136, nullptr), CKR_SESSION_EXISTS);
}

class ApplicationRecords : public ManagementTest {
protected:
    // The eight bytes all differ, so a wrong byte order would show in the commands and in the keys
    // read back.
    static constexpr std::uint64_t kFirstKey = 0x0102030405060708;

    void start() override {
        ManagementTest::start();
        card().memory.nextRecordKey = kFirstKey;
        // One KiB makes 1024 bytes the longest record, and the buffer below is one byte longer so
        // that tests can step over that limit.
        card().memory.areas[0x31].maxRecordKiB = 1;
    }

    // The result, and the length that the call leaves in the record.
    std::pair<CK_RV, CK_ULONG> call(CK_ULONG mode, CK_BYTE* data, CK_ULONG length,
                                    std::uint64_t key = kFirstKey) {
        CK_VENDOR_RECORD record{data, length, key};
        // The call changes the record in place, so the length is read only after it has returned.
        const CK_RV rv = slotManage(mode, record);
        return {rv, CK_ULONG{record.ulDataLen}};
    }

    std::uint64_t write(Blob data) {
        // The key goes in as 0 and is filled in by the call; the card hands out consecutive keys
        // from kFirstKey.
        CK_VENDOR_RECORD record{data.data(), lengthOf(data), 0};
        mustSucceed(slotManage(137, record));
        return record.key;
    }

    Blob buffer = Blob(1025);
};

TEST_F(ApplicationRecords, AreWrittenListedAndReadBack) {
    EXPECT_EQ(write(countingBytes(1024)), kFirstKey);
    EXPECT_EQ(write(hex("AB CD")), kFirstKey + 1);
    EXPECT_TRUE(sent({"80 59 31 00 00", "80 59 31 10 02 AB CD *"}));

    std::uint64_t keys[3] = {};
    // A null list asks for the count alone, so that a caller can size its array before the second
    // call.
    CK_VENDOR_RECORD_LIST list{nullptr, 0};
    ASSERT_OK(slotManage(144, list));
    EXPECT_EQ(CK_ULONG{list.ulCount}, 2U);
    list = {keys, 3};
    ASSERT_OK(slotManage(144, list));
    EXPECT_EQ(CK_ULONG{list.ulCount}, 2U);
    // There was room for three keys, but two exist: the count drops to 2 and the third entry stays
    // untouched.
    EXPECT_THAT(keys, ElementsAre(kFirstKey, kFirstKey + 1, 0));

    EXPECT_THAT(call(145, buffer.data(), 1025), testing::Pair(CKR_OK, 1024));
    // The key is sent with its most significant byte first, after its length of 08.
    EXPECT_TRUE(sent({"90 59 31 11 08 01 02 03 04 05 06 07 08 00"}));
    buffer.pop_back();
    EXPECT_EQ(buffer, countingBytes(1024));
}

TEST_F(ApplicationRecords, KeepToTheLimitAndToTheCallersBuffers) {
    using testing::Pair;
    for (const CK_ULONG mode : {137, 145}) {
        // Null with length 0 asks for the limit. A real buffer with length 0 is an error and
        // leaves the length at 0.
        EXPECT_THAT(call(mode, nullptr, 0), Pair(CKR_OK, 1024));
        EXPECT_THAT(call(mode, buffer.data(), 0), Pair(CKR_ARGUMENTS_BAD, 0));
    }
    EXPECT_THAT(call(137, buffer.data(), 1025), Pair(CKR_DATA_LEN_RANGE, 1024));
    // The card holds no records yet, so the buffer is measured against the limit of 1024 and not
    // against a record. At 1024 the call gets further and finds that the key is unknown.
    EXPECT_THAT(call(145, buffer.data(), 1023), Pair(CKR_BUFFER_TOO_SMALL, 1024));
    EXPECT_THAT(call(145, buffer.data(), 1024), Pair(CKR_OBJECT_HANDLE_INVALID, 1024));

    // This record is longer than the area allows. Its 0xEE filling would show up in the zeroed
    // buffer if any of it were copied before the length was checked.
    card().memory.areas[0x31].records = {{.key = kFirstKey, .body = Blob(1025, 0xEE)},
                                         {.key = 2, .body = Blob(1)}};
    EXPECT_THAT(call(145, buffer.data(), 1024), Pair(CKR_DEVICE_ERROR, 1024));
    EXPECT_EQ(buffer, Blob(1025));

    std::uint64_t keys[2] = {};
    EXPECT_EQ(slotManage(144, CK_VENDOR_RECORD_LIST{keys, 0}), CKR_ARGUMENTS_BAD);
    // The array has room for one key and the card lists two. With the answer 2 the count alone
    // shows the shortage; with 1 the count seems to fit, and the longer list itself must be
    // noticed. Either way the caller learns the true count and no key is written.
    for (const char* count :
         {"00 00 00 02 90 00", "00 00 00 01 90 00"}) {  // the second is less than the list has
        service.injectOn("80 59 31 01 *", Fault::answer(count));
        CK_VENDOR_RECORD_LIST list{keys, 1};
        EXPECT_EQ(slotManage(144, list), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(CK_ULONG{list.ulCount}, 2U);
        EXPECT_THAT(keys, ElementsAre(0, 0));
    }
}

}  // namespace
}  // namespace quorlet::test
