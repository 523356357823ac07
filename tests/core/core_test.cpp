/*
 * Tests the small building blocks: byte order and TLV coding, the checksum, dates, the mapping of
 * card status words to PKCS #11 codes, and the process-wide random source. They are independent of
 * one another except that the random source is global, so its test creates it first and destroys
 * it at the end.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/byte_writer.h"
#include "core/crc32.h"
#include "core/date.h"
#include "core/process_random.h"
#include "core/status_words.h"
#include "core/tlv.h"
#include "support/hex.h"

namespace quorlet {
namespace {

using test::hex;
using test::toHex;

TEST(ByteCodec, NumbersKeepTheirWidthAndOrder) {
    const Bytes bytes = ByteWriter{}.u16le(0x0102).u32be(0x03040506).u64le(0x0708090A0B0C0D0E).take();
    EXPECT_EQ(toHex(bytes), "02 01 03 04 05 06 0E 0D 0C 0B 0A 09 08 07");

    ByteReader in{bytes, throwing<DeviceErrorException>};
    EXPECT_EQ(in.u16le(), 0x0102u);
    EXPECT_EQ(in.u32be(), 0x03040506u);
    EXPECT_EQ(in.u64le(), 0x0708090A0B0C0D0Eu);
    // All 14 bytes are used up, so one more read throws the exception chosen when the reader was
    // made.
    EXPECT_THROW(in.u8(), DeviceErrorException);
}

TEST(ByteCodec, TlvUsesTheShortestLength) {
    // The sizes sit at the borders of the forms: 127 still fits one byte, 128 needs 81 80, and 256
    // needs two length bytes, 82 01 00.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "A5 00"}, {127, "A5 7F"}, {128, "A5 81 80"}, {256, "A5 82 01 00"}};
    for (const auto& [size, header] : cases) {
        const Bytes element = wrapInTlv(0xA5, Bytes(size));
        EXPECT_EQ(toHex(ByteView{element}.first(element.size() - size)), header);
        ByteReader in{element};
        EXPECT_EQ(readTlv(in).value.size(), size);
    }
}

TEST(ByteCodec, MalformedTlvIsRefused) {
    // In turn: no length, a value one byte short, a length field cut off, a length far beyond the
    // data, and a length of five bytes, which would become 0 if cut to 32 bits.
    for (const char* text : {"A5", "A5 02 00", "A5 82 01", "A5 84 FF FF FF FF", "A5 85 01 00 00 00 00"}) {
        const auto bytes = hex(text);
        EXPECT_THROW(findTlv(ByteReader{bytes}, 0xA5), ParserException) << text;
    }
}

TEST(Crc32, GivesTheStandardCheckValue) {
    EXPECT_EQ(crc32(asBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
}

TEST(Dates, FollowTheGregorianCalendar) {
    EXPECT_TRUE(isValidDate(29, 2, 2000));
    EXPECT_TRUE(isValidDate(31, 12, 9999));
    // 1900 is divisible by 100 but not by 400, so unlike 2000 it is no leap year.
    EXPECT_FALSE(isValidDate(29, 2, 1900));
    EXPECT_FALSE(isValidDate(31, 4, 2024));
    EXPECT_FALSE(isValidDate(1, 1, 1899));
    EXPECT_FALSE(isValidDate(1, 13, 2024));
}

TEST(StatusWords, OnlyListedWordsHaveACodeOfTheirOwn) {
    // 0x163C0 would look like a PIN error if cut to 16 bits. The last two are PC/SC errors, which
    // pass through the same function.
    const std::pair<std::uint32_t, CK_RV> cases[] = {
        {0x9000, CKR_OK},
        {0, CKR_DEVICE_ERROR},
        {0x9001, CKR_DEVICE_ERROR},
        {0x63C3, CKR_PIN_INCORRECT},
        {0x63D0, CKR_DEVICE_ERROR},
        {0x163C0, CKR_DEVICE_ERROR},
        {0x6A82, CKR_DEVICE_ERROR},
        {0x6F8C, 0x8000000A},
        {0x80100069, CKR_DEVICE_REMOVED},
        {0x80100068, CKR_TOKEN_NOT_PRESENT},
    };
    for (const auto& [status, code] : cases) EXPECT_EQ(statusWordToCkr(status), code) << std::hex << status;
}

TEST(ProcessRandom, DrawsOnlyWhileItExists) {
    createProcessRandom();
    const Uuid uuid = generateUuid();
    EXPECT_NE(uuid, generateUuid());
    // The high bits of these two bytes carry the version, 4, and the variant, binary 10, of a
    // random UUID.
    EXPECT_EQ(uuid[6] >> 4, 4);
    EXPECT_EQ(uuid[8] >> 6, 2);
    EXPECT_EQ(randomInRange(5, 5), 5u);
    std::set<std::uint32_t> drawn;
    // Both ends are included. With 300 draws from three values, missing one by chance is
    // practically impossible.
    for (int i = 0; i < 300; ++i) drawn.insert(randomInRange(0xFFFFFFFD, 0xFFFFFFFF));
    EXPECT_EQ(drawn, (std::set<std::uint32_t>{0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF}));
    drawn.clear();
    // The full range holds 2^32 values, a count that 32 bits cannot express.
    for (int i = 0; i < 8; ++i) drawn.insert(randomInRange(0, 0xFFFFFFFF));
    EXPECT_GT(drawn.size(), 1u);
    // A tail shorter than a word is filled as well.
    Bytes bytes(11);
    ASSERT_TRUE(randomBytes(bytes));
    // The last 3 of 11 bytes. A correct source leaves them all zero about once in 16 million runs.
    EXPECT_NE(toHex(ByteView{bytes}.subspan(8)), "00 00 00");

    destroyProcessRandom();
    Bytes buffer(8);
    // Without the source the call reports failure and leaves the buffer as it was.
    EXPECT_FALSE(randomBytes(buffer));
    EXPECT_EQ(buffer, Bytes(8));
}

}  // namespace
}  // namespace quorlet
