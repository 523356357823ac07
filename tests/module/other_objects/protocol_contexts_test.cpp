// Protocol contexts, and a CRISP message's way through one.
#include "module/storage/stored_files.h"
#include "support/ciphers.h"
#include "support/keys.h"

namespace quorlet::test {
namespace {

// Contexts are kept as numbered files here; the tests write such files directly to damage one or
// to use up the room.
const sim::Path kRoot = {0x3F00, 0x1000, 0x1000};
const Attributes kAnyContext{{CKA_CLASS, CKO_VENDOR_PROTOCOL_CONTEXT}};

// The simulated token keeps the value as the record.
Attributes context(CK_ULONG key = 0x20) {
    // 17 is 23, the length of the items with the key's byte appended below. Tag 7C gives type 1,
    // and 7D gives type 2. Item 02 is the number, 16; 04 and 06 are the identifier and the data;
    // 83 is the key reference. Item 03 is a bit mask: 05 has bits 0 and 2 set, which reads as
    // suites 1 and 3.
    Blob record = hex("7C 17 01 01 01 02 02 00 10 03 01 05 05 01 00 04 01 AA 06 01 BB 83 02 00");
    record.push_back(static_cast<std::uint8_t>(key));
    return kAnyContext.with(
        {{CKA_VENDOR_CONTEXT_TYPE, 1}, {CKA_VALUE, record}, {CKA_VENDOR_CHECK_DATA, Blob(32)}});
}

using ProtocolContexts = UserTest;

TEST_F(ProtocolContexts, ArePrivateTokenObjectsWithTheItemsOfTheirRecord) {
    // Compared at the end, to show that destroying a context leaves no file behind.
    const auto before = files();
    const Attributes expected = kAnyContext.with({{CKA_TOKEN, true},
                                                  {CKA_PRIVATE, true},
                                                  {CKA_MODIFIABLE, false},
                                                  {CKA_VENDOR_CONTEXT_TYPE, 1},
                                                  {CKA_VENDOR_CONTEXT_FLAG, true},
                                                  {CKA_VENDOR_CONTEXT_NUMBER, 16},
                                                  {CKA_VENDOR_CRISP_SUITES, hex("01 03")},
                                                  {CKA_VENDOR_CONTEXT_KEY_IDENTIFIER, hex("AA")},
                                                  {CKA_VENDOR_CONTEXT_DATA, hex("BB")},
                                                  {CKA_VENDOR_KEY_REFERENCE, 32}});
    const auto created = create(context());
    EXPECT_EQ(findOne(expected), created);
    EXPECT_EQ(tryGet(created, CKA_VALUE), CKR_ATTRIBUTE_TYPE_INVALID);

    logout();
    EXPECT_TRUE(find().empty());
    EXPECT_EQ(tryCreate(context()), CKR_USER_NOT_LOGGED_IN);
    login();
    reconnect();
    const auto found = findOne(expected);
    // Notes a change without making one: the module may look at the card again, but the handle
    // must stay valid.
    card().memory.noteChange();
    EXPECT_EQ(attribute(found, CKA_VENDOR_CONTEXT_NUMBER), 16);
    destroy(found);
    EXPECT_EQ(files(), before);
}

TEST_F(ProtocolContexts, ADamagedRecordIsPassedOverEvenAfterItWasLoaded) {
    // This sound context stays throughout, so one result means that only the damaged one was
    // passed over.
    create(context());
    // Nothing at all, a tag without a length, a length past the end, an unknown tag, missing
    // items, and a key reference of one byte instead of two.
    for (const char* record : {"", "7C", "7C 05 01", "7E 00", "7D 03 01 01 01",
                               "7C 13 01 01 01 02 02 00 10 03 01 05 04 01 AA 06 01 BB 83 01 20"}) {
        // A good record of type 2 comes first each time and is loaded, so the damage meets an
        // object that the module already knows.
        stored::putFile(kRoot, 30, hex("7D 14 01 01 01 02 02 00 10 03 01 05 04 01 AA 06 01 BB 83 02 00 20"));
        EXPECT_EQ(find(kAnyContext.with({{CKA_VENDOR_CONTEXT_TYPE, 2}})).size(), 1U);
        stored::putFile(kRoot, 30, hex(record));
        EXPECT_EQ(find(kAnyContext).size(), 1U) << record;
    }
}

TEST_F(ProtocolContexts, ThereIsRoomForAFewOnTokensThatKnowCrisp) {
    // Takes every file number from 3 to 31, after which the module finds no room for another
    // context.
    for (sim::FileId number = 3; number <= 31; ++number) stored::putFile(kRoot, number, {0});
    EXPECT_EQ(tryCreate(context()), CKR_DEVICE_ERROR);
    EXPECT_EQ(sessionInfo().ulDeviceError, 0x6A80U);
    useToken("ky");
    EXPECT_EQ(tryCreate(context()), CKR_TEMPLATE_INCONSISTENT);
}

TEST_F(ProtocolContexts, OneSurvivesTheMakingAndDeletingOfKeys) {
    create(context());
    std::vector<KeyPair> pairs;
    // More than enough for a key's number to reach the context's.
    for (int id = 0; id < 12; ++id) pairs.push_back(generatePair(*this, gostPair().with({{CKA_ID, id}})));
    for (const KeyPair& pair : pairs) {
        destroy(pair.privateKey);
        destroy(pair.publicKey);
    }
    reconnect();
    EXPECT_EQ(attribute(findOne({}), CKA_VENDOR_CONTEXT_DATA), hex("BB"));
}

class CrispExchange : public UserTest {
protected:
    void start() override {
        UserTest::start();
        // The key comes first because the context's record holds its reference. It is a token
        // object and allows only the CRISP mechanism.
        key = create(secretKey(CKK_MAGMA, countingBytes(32))
                         .with({{CKA_TOKEN, true}, {CKA_ALLOWED_MECHANISMS, std::vector{CKM_VENDOR_CRISP}}}));
        handle = create(context(attribute(key, CKA_VENDOR_KEY_REFERENCE).number()));
    }

    // The parameter is the context's handle in four bytes, followed by one byte of 1.
    Mech mechanism(CK_OBJECT_HANDLE contextHandle) const {
        Blob parameter = Value::of(static_cast<std::uint32_t>(contextHandle)).bytes();
        parameter.push_back(1);
        return {CKM_VENDOR_CRISP, parameter};
    }

    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
};

TEST_F(CrispExchange, MessagesGoThroughTheContextAndBack) {
    constexpr std::size_t kOverhead = 18;
    // A message holds up to 238 bytes, which with 18 of overhead makes 256. So 239 bytes need two
    // messages, and 1000 need five and grow to 1090.
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {238, 1}, {239, 2}, {1000, 5}};
    for (const auto& [size, messages] : cases) {
        const Blob sealed = encrypt(*this, mechanism(handle), key, countingBytes(size));
        EXPECT_EQ(sealed.size(), size + messages * kOverhead);
        EXPECT_EQ(decrypt(*this, mechanism(handle), key, sealed), countingBytes(size));
        // Parts of seven bytes are smaller than any message, so the module has to gather them
        // before it can open one.
        EXPECT_EQ(decrypt(*this, mechanism(handle), key, sealed, {.partSize = 7}), countingBytes(size));
    }
}

TEST_F(CrispExchange, EachPartBecomesAMessageAndSoDoesTheEnd) {
    const Blob sealed = encrypt(*this, mechanism(handle), key, countingBytes(206), {.partSize = 103});
    // Two parts of 103 bytes and the end make three messages, the last one empty: 206 + 3 * 18 =
    // 260.
    ASSERT_EQ(sealed.size(), 260U);
    clearLog();
    EXPECT_EQ(decrypt(*this, mechanism(handle), key, sealed), countingBytes(206));
    // F7 and 0D are 247 and 13 bytes, together the 260 of all three messages, sent as one chained
    // command.
    EXPECT_TRUE(sent({"10 2A ?? ?? F7 *", "00 2A ?? ?? 0D *"}));
}

TEST_F(CrispExchange, AChangedMessageGivesNoPlaintext) {
    // 600 bytes make three messages and only the last is changed. The first two would open, yet
    // nothing may be given out before all have been checked.
    for (const std::size_t size : {20, 600}) {
        Blob sealed = encrypt(*this, mechanism(handle), key, countingBytes(size));
        sealed.back() ^= 1;
        Blob opened;
        EXPECT_EQ(tryDecrypt(*this, mechanism(handle), key, sealed, &opened, {.partSize = 100}),
                  CKR_ENCRYPTED_DATA_INVALID);
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(CrispExchange, TheParameterMustNameAContext) {
    // The handle is valid but belongs to a key, so the module must check the object's class and
    // not only that it exists.
    EXPECT_EQ(tryEncrypt(*this, mechanism(key), key, Blob(8)), CKR_MECHANISM_PARAM_INVALID);
}

}  // namespace
}  // namespace quorlet::test
