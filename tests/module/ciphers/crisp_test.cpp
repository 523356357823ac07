// How CRISP input is cut into commands, and how much room its output needs. The simulated token's messages
// have the real overhead but a layout of their own.
#include "module/ciphers/fixture.h"

namespace quorlet::test {
namespace {

// With a key identifier of one byte.
constexpr std::size_t kOverhead = 18;

// The context and the key are made anew for each test, on top of what CipherTest sets up.
class CrispFraming : public CipherTest {
protected:
    void start() override {
        CipherTest::start();
        const CrispKeys made = makeCrispContext(*this);
        key = made.key;
        // The mechanism's parameter is the context's handle in four bytes, then the key identifier
        // 1.
        crisp.parameter = Value::of(static_cast<std::uint32_t>(made.context)).bytes() + Blob{1};
    }

    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    Mech crisp{CKM_VENDOR_CRISP};
};

TEST_F(CrispFraming, EachPieceAddsItsOverheadAndTheRoomIsCheckedFirst) {
    const Blob data = countingBytes(500);
    // Room for the data and one overhead, as if 500 bytes went in a single message.
    Blob out(data.size() + kOverhead);
    CK_ULONG length = lengthOf(out);
    ASSERT_OK(p11->C_EncryptInit(session, crisp.get(), key));
    EXPECT_EQ(p11->C_Encrypt(session, in(data), lengthOf(data), out.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(countSent("?? 2A *"), 0U);
    // The data are cut into 238, 238 and 24 bytes (EE, EE and 18), and each piece becomes a
    // message of its own: 500 + 3 * 18 = 554. The answer is known before anything is sent.
    ASSERT_EQ(length, data.size() + 3 * kOverhead);

    out.resize(length);
    ASSERT_OK(p11->C_Encrypt(session, in(data), lengthOf(data), out.data(), &length));
    EXPECT_TRUE(sent({"10 2A 86 80 EE *", "10 2A 86 80 EE *", "00 2A 86 80 18 *"}));
    // The messages carry no marks from the caller, so their borders must be found wherever the
    // parts happen to be cut.
    for (const std::size_t partSize : {0, 3, 100, 300}) {
        EXPECT_EQ(decrypt(*this, crisp, key, out, {partSize, true}), data) << partSize;
    }
}

TEST_F(CrispFraming, TheLastCommandCarriesAtLeastEightBytes) {
    const Blob data = countingBytes(224);
    const Blob messages = encrypt(*this, crisp, key, data, {data.size()});
    // The update sends all 224 bytes in a chained command, which leaves an empty last message of
    // 18 bytes (12): 224 + 2 * 18 = 260.
    EXPECT_TRUE(sent({"10 2A 86 80 E0 *", "00 2A 86 00 12"}));
    ASSERT_EQ(messages.size(), 260U);

    EXPECT_EQ(decrypt(*this, crisp, key, messages), data);
    // Filling the first command with 255 of the 260 bytes would leave 5. It stops at 247 (F7) so
    // that 13 (0D) remain.
    EXPECT_TRUE(sent({"10 2A 80 86 F7 *", "00 2A 80 86 0D *"}));
    EXPECT_EQ(decrypt(*this, crisp, key, messages, {200}), data);
    // Of the first 200 bytes 8 are held back, so 192 (C0) go. The other 60 make 68 with those, of
    // which 60 (3C) go, and the final call sends the last 8.
    EXPECT_TRUE(sent({"10 2A 80 86 C0 *", "10 2A 80 86 3C *", "00 2A 80 86 08 *"}));

    Blob released;
    // Byte 259 is the last of the last message. The parts before it have been processed by then,
    // and still nothing may be released.
    EXPECT_EQ(tryDecrypt(*this, crisp, key, withBitFlipped(messages, 259), &released, {200}),
              CKR_ENCRYPTED_DATA_INVALID);
    EXPECT_TRUE(released.empty());
    EXPECT_NE(tryDecrypt(*this, crisp, key, Blob(5)), CKR_OK);
    EXPECT_EQ(tryDecrypt(*this, crisp, key, {}), CKR_ENCRYPTED_DATA_LEN_RANGE);
}

}  // namespace
}  // namespace quorlet::test
