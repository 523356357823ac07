/*
 * Checks the records in which objects are stored on the token, in both versions. Each entry of
 * samples() pairs attributes with the exact bytes, and one test writes and reads them all, so a
 * change of format shows up in either direction. The other tests cover what the writer leaves out,
 * what it refuses to write, which oddities the parser accepts and which it rejects with
 * ParserException. The last test cuts a fingerprint record down to one finger.
 */
#include <gtest/gtest.h>
#include <quorlet/pkcs11_vendor.h>

#include "objects/code_of.h"
#include "storage/records/data_record.h"
#include "storage/records/finger_record.h"
#include "storage/records/object_maker.h"
#include "storage/records/object_parser.h"
#include "support/hex.h"

namespace quorlet::test {
namespace {

using enum RecordVersion;

// The type of the value depends on N and cannot be deduced, so N is always spelled out; in return
// a braced list works as the value.
template <CK_ATTRIBUTE_TYPE N>
BaseAttribute a(typename Attribute<N>::Input value) {
    return Attribute<N>::make(value);
}

Bytes bytes(std::string_view text) {
    return hex<Bytes>(text);
}

// Gives the attributes alone. Tests that need the key file id call parseObjectRecord() themselves.
BaseTemplate parse(CK_OBJECT_CLASS objectClass, RecordVersion version, std::string_view record) {
    return parseObjectRecord(objectClass, version, bytes(record)).attributes;
}

// One object in both its forms. The bytes have to be exactly what the writer produces, since they
// are compared as text.
struct Sample {
    const char* name;
    RecordVersion version;
    // Handed to the writer and expected back from the parser; zero for the certificates and data
    // objects here.
    std::uint16_t keyFileId;
    BaseTemplate attributes;
    const char* record;
};

// Samples for both versions. A new attribute or block in the format needs an entry here to be
// checked in both directions.
std::vector<Sample> samples() {
    // Numbers are stored low byte first. In a version 1 key record the two bytes after the flags
    // are the key file id, and then come blocks of a two-byte tag, a two-byte length and the
    // value: 00 00 03 00 4B 65 79 is tag 0, length 3, "Key". Data objects have one-byte tags and
    // no key file id. Version 2 puts a CRC in front and keeps the key number in a block of its
    // own, such as 04 80 04 00 07 00 00 00 for key 7.
    return {
        {"RSA public key",
         V1,
         0x0101,
         {a<CKA_CLASS>(CKO_PUBLIC_KEY), a<CKA_KEY_TYPE>(CKK_RSA), a<CKA_ID>(bytes("01 02")),
          a<CKA_LABEL>(asBytes("Key")), a<CKA_VERIFY>(true), a<CKA_MODIFIABLE>(true),
          a<CKA_DESTROYABLE>(true)},
         "50 6B 01 00 00 00 44 00 01 01 00 00 03 00 4B 65 79 02 00 02 00 01 02"},
        {"512-bit GOST private key with both negated flags",
         V1,
         5,
         {a<CKA_CLASS>(CKO_PRIVATE_KEY), a<CKA_KEY_TYPE>(CKK_GOSTR3410_512),
          a<CKA_GOSTR3410_PARAMS>(bytes("06 01 2A")), a<CKA_SIGN>(true), a<CKA_DESTROYABLE>(false),
          a<CKA_ALWAYS_SENSITIVE>(false)},
         "50 72 01 00 00 00 08 06 05 00 17 00 03 00 06 01 2A"},
        {"EC public key, whose curve comes first",
         V1,
         5,
         {a<CKA_CLASS>(CKO_PUBLIC_KEY), a<CKA_KEY_TYPE>(CKK_EC), a<CKA_LABEL>(asBytes("A")),
          a<CKA_EC_PARAMS>(bytes("06 01 2B")), a<CKA_VENDOR_SHARED_BY_PIN_PAIRS>(true)},
         "50 6B 01 00 00 00 00 20 05 00 18 00 03 00 06 01 2B 00 00 01 00 41"},
        {"AES key",
         V1,
         9,
         {a<CKA_CLASS>(CKO_SECRET_KEY), a<CKA_KEY_TYPE>(CKK_AES),
          a<CKA_ALLOWED_MECHANISMS>({CKM_AES_ECB, CKM_AES_CBC}), a<CKA_ENCRYPT>(true),
          a<CKA_SENSITIVE>(true)},
         "47 4F 01 00 00 00 01 10 09 00 06 00 04 00 1F 00 00 00 07 00 08 00 81 10 00 00 82 10 00 00"},
        {"certificate",
         V1,
         0,
         {a<CKA_CLASS>(CKO_CERTIFICATE), a<CKA_LABEL>(asBytes("A")), a<CKA_VALUE>(bytes("30 00")),
          a<CKA_TRUSTED>(true), a<CKA_CERTIFICATE_CATEGORY>(2), a<CKA_DESTROYABLE>(false)},
         "43 74 01 00 00 00 02 00 00 00 08 00 02 00 30 00 00 00 01 00 41 0F 00 01 00 01 10 00 04 00 02 00 00 "
         "00"},
        {"certificate in the storage area",
         V1,
         0,
         {a<CKA_CLASS>(CKO_CERTIFICATE), a<CKA_VENDOR_IN_STORAGE_AREA>(true),
          a<CKA_VENDOR_RECORD_KEY>(0x0102030405060708)},
         "43 74 01 00 00 00 00 40 00 00 19 00 08 00 08 07 06 05 04 03 02 01"},
        {"certificate of a container",
         V2,
         0,
         {a<CKA_CLASS>(CKO_CERTIFICATE), a<CKA_TOKEN>(true), a<CKA_MODIFIABLE>(true),
          a<CKA_LABEL>(asBytes("A")), a<CKA_VALUE>(bytes("30 00")), a<CKA_VENDOR_CONTAINER_ID>(0x4001)},
         "1A 5F 1F DC 43 74 02 00 00 00 09 00 00 00 03 00 01 00 41 03 80 04 00 01 40 00 00 11 00 02 00 30 "
         "00"},
        {"public key of a container",
         V2,
         7,
         {a<CKA_CLASS>(CKO_PUBLIC_KEY), a<CKA_KEY_TYPE>(CKK_RSA), a<CKA_TOKEN>(true), a<CKA_ENCRYPT>(true),
          a<CKA_VERIFY>(true), a<CKA_KEY_GEN_MECHANISM>(CK_UNAVAILABLE_INFORMATION),
          a<CKA_ALLOWED_MECHANISMS>({CKM_RSA_PKCS, CKM_RSA_PKCS_PSS}), a<CKA_VENDOR_KEY_NUMBER>(7),
          a<CKA_VENDOR_CONTAINER_ID>(0x4001)},
         "E9 6F D1 82 50 6B 02 00 00 00 29 00 00 00 00 01 04 00 00 00 00 00 66 01 04 00 FF FF FF FF 00 46 08 "
         "00 01 00 00 00 0D 00 00 00 03 80 04 00 01 40 00 00 04 80 04 00 07 00 00 00"},
        {"private key of a container, whose CRC covers its own place",
         V2,
         7,
         {a<CKA_CLASS>(CKO_PRIVATE_KEY), a<CKA_KEY_TYPE>(CKK_RSA), a<CKA_TOKEN>(true), a<CKA_PRIVATE>(true),
          a<CKA_SIGN>(true), a<CKA_SENSITIVE>(true), a<CKA_ALWAYS_SENSITIVE>(true),
          a<CKA_MODULUS>(bytes("C0 01")), a<CKA_VENDOR_KEY_NUMBER>(7), a<CKA_VENDOR_CONTAINER_ID>(0x4001)},
         "D6 44 19 52 50 72 02 00 00 00 13 12 00 00 00 01 04 00 00 00 00 00 03 80 04 00 01 40 00 00 05 80 04 "
         "00 07 00 00 00 20 01 02 00 C0 01"},
        {"data object",
         V1,
         0,
         {a<CKA_CLASS>(CKO_DATA), a<CKA_MODIFIABLE>(true), a<CKA_LABEL>(asBytes("ab")),
          a<CKA_VALUE>(bytes("01 02 03"))},
         "50 4F 01 00 00 00 03 02 00 61 62 04 03 00 01 02 03"},
        {"empty data object",
         V1,
         0,
         {a<CKA_CLASS>(CKO_DATA), a<CKA_MODIFIABLE>(false)},
         "50 4F 01 00 00 00 00 00"},
        {"empty modifiable data object",
         V1,
         0,
         {a<CKA_CLASS>(CKO_DATA), a<CKA_MODIFIABLE>(true)},
         "50 4F 01 00 00 00 02 00"},
        {"data object with every block",
         V1,
         0,
         {a<CKA_CLASS>(CKO_DATA), a<CKA_VENDOR_SHARED_BY_PIN_PAIRS>(true),
          a<CKA_VENDOR_IN_STORAGE_AREA>(true), a<CKA_VENDOR_RECORD_KEY>(0x0102030405060708),
          a<CKA_OBJECT_ID>(bytes("2A")), a<CKA_VENDOR_AUTHENTICATOR_ID>(5),
          a<CKA_VENDOR_COMPANION_FILE_ID>(0x4011), a<CKA_APPLICATION>(asBytes("A"))},
         "50 4F 01 00 00 00 07 01 00 01 08 01 00 01 09 01 00 00 0A 08 00 08 07 06 05 04 03 02 01 06 01 00 2A "
         "0B 08 00 05 00 00 00 00 00 00 00 0C 08 00 11 40 00 00 00 00 00 00 00 01 01 00 41"},
    };
}

TEST(ObjectRecord, IsWrittenAndReadByteForByte) {
    for (const Sample& sample : samples()) {
        // Puts the sample's name into each failure message of this round, as the checks below are
        // the same for all samples.
        SCOPED_TRACE(sample.name);
        EXPECT_EQ(toHex(makeObjectRecord(sample.attributes, sample.version, sample.keyFileId)),
                  sample.record);

        // The parser is told the class and version; it does not work them out from the bytes.
        ParsedRecord parsed = parseObjectRecord(*sample.attributes.getAttribute<CKA_CLASS>(), sample.version,
                                                bytes(sample.record));
        // That of a key pair comes from its key file.
        if (const auto* keyType = sample.attributes.Find(CKA_KEY_TYPE))
            parsed.attributes.setIfAbsent(*keyType);
        // Asks just for the sample's attributes, so the parser may add others. It does: CKA_TOKEN
        // below is true even for the version 1 samples, which do not mention it.
        EXPECT_TRUE(parsed.attributes.Matches(sample.attributes));
        EXPECT_EQ(parsed.attributes.Validate(), CKR_OK);
        EXPECT_TRUE(parsed.attributes.isTrue(CKA_TOKEN));
        EXPECT_EQ(parsed.keyFileId, sample.keyFileId);
    }
}

TEST(ObjectRecord, LeavesOutWhatIsEmptyDerivedOrKeptElsewhere) {
    BaseAttribute derived = a<CKA_SUBJECT>(bytes("30 00"));
    // Marks the attribute as worked out from others, so the writer passes over it although it has
    // a value.
    derived.SetStoreFlag(false);
    const BaseTemplate certificate{a<CKA_CLASS>(CKO_CERTIFICATE), a<CKA_LABEL>({}), derived,
                                   a<CKA_VALUE>(bytes("30 00")), a<CKA_VENDOR_RECORD_KEY>(1)};
    // Ten bytes are the whole record: no block for the empty label, the derived subject, the value
    // or the record key. The certificate sample above, with key file id 0, does carry its value.
    EXPECT_EQ(toHex(makeObjectRecord(certificate, V1, 3)), "43 74 01 00 00 00 00 00 03 00");

    const BaseTemplate key{a<CKA_CLASS>(CKO_SECRET_KEY), a<CKA_KEY_TYPE>(CKK_AES),
                           a<CKA_VALUE>(bytes("11 22")), a<CKA_GOST28147_PARAMS>(bytes("06 01 2A"))};
    // The one block left is the key type, 1F for CKK_AES. The secret value never goes into the
    // record, and the GOST parameters do not apply to an AES key.
    EXPECT_EQ(toHex(makeObjectRecord(key, V1, 3)), "47 4F 01 00 00 00 00 00 03 00 06 00 04 00 1F 00 00 00");

    const BaseTemplate data{a<CKA_CLASS>(CKO_DATA), a<CKA_VALUE>(bytes("11 22")),
                            a<CKA_VENDOR_AUTHENTICATOR_ID>(5), a<CKA_VENDOR_COMPANION_FILE_ID>(1)};
    // A data object bound to an authenticator names its companion file in block 0C; its value is
    // not here but in the companion record checked next.
    EXPECT_TRUE(toHex(makeObjectRecord(data, V1, 0)).ends_with("0C 08 00 01 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(toHex(makeCompanionRecord(bytes("11 22"))), "50 4F 01 00 00 00 04 02 00 11 22");
}

TEST(ObjectRecord, IsNotMadeForWhatTheFormatCannotHold) {
    // Gives the error code of the attempt, or CKR_OK if nothing was thrown, so each limit takes
    // one line.
    const auto make = [](const BaseTemplate& object) {
        return codeOf([&] { makeObjectRecord(object, V1, 0); });
    };
    const auto data = a<CKA_CLASS>(CKO_DATA);
    // The longest value a data object may have; one byte more is refused below.
    EXPECT_EQ(make({data, a<CKA_VALUE>(Bytes(33021))}), CKR_OK);
    EXPECT_EQ(make({data, a<CKA_VALUE>(Bytes(33022))}), CKR_TEMPLATE_INCONSISTENT);
    // Without a companion file there is no place for the protected value, so the authenticator
    // alone is not accepted.
    EXPECT_EQ(make({data, a<CKA_VENDOR_AUTHENTICATOR_ID>(5)}), CKR_TEMPLATE_INCONSISTENT);
    // Lengths are two bytes wide and end at 65535. A longer label or certificate has to be
    // refused, or its length would wrap round to zero.
    EXPECT_EQ(make({data, a<CKA_LABEL>(Bytes(65536))}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(make({a<CKA_CLASS>(CKO_CERTIFICATE), a<CKA_VALUE>(Bytes(65536))}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(make({a<CKA_CLASS>(CKO_PUBLIC_KEY), a<CKA_KEY_TYPE>(CKK_DSA)}), CKR_FUNCTION_FAILED);
    // Container records in version 2 are not made for EC keys, and this refusal is a plain runtime
    // error without a PKCS #11 code.
    EXPECT_THROW(makeObjectRecord({a<CKA_CLASS>(CKO_PUBLIC_KEY), a<CKA_KEY_TYPE>(CKK_EC)}, V2, 1),
                 std::runtime_error);
}

TEST(ObjectRecord, ToleratesWhatOtherWritersLeave) {
    // The bit of CKA_EXTRACTABLE; an unknown tag; a label twice; a short and a long number; stray bytes.
    const BaseTemplate key =
        parse(CKO_PUBLIC_KEY, V1,
              "50 6B 01 00 00 00 20 00 01 00  1A 00 01 00 FF  00 00 01 00 41  00 00 01 00 42"
              "16 00 02 00 01 02  06 00 05 00 00 08 00 00 FF  EE EE EE");
    // The unknown tag and the bit that does not belong to a public key must not leave an attribute
    // that fails validation.
    EXPECT_EQ(key.Validate(), CKR_OK);
    // The later label wins. Of the five-byte number the first four bytes count, 00 08 00 00, which
    // is 2048. The three stray bytes are too few for a tag and a length, so they are passed over.
    EXPECT_TRUE(
        key.Matches({a<CKA_LABEL>(asBytes("B")), a<CKA_MODULUS_BITS>(2048), a<CKA_DESTROYABLE>(true)}));

    // A record without a key type block is read as a GOST 28147 key, which is why the writer has
    // to name the type of an AES key.
    EXPECT_EQ(parse(CKO_SECRET_KEY, V1, "47 4F 01 00 00 00 00 00 01 00").getAttribute<CKA_KEY_TYPE>(),
              CKK_GOST28147);
    // A wrong CRC, and a zero word after the flags.
    EXPECT_TRUE(
        parse(CKO_CERTIFICATE, V2, "DE AD BE EF 43 74 02 00 00 00 00 00 00 00 00 00 00 00 03 00 01 00 41")
            .Matches({a<CKA_LABEL>(asBytes("A"))}));
}

TEST(ObjectRecord, IsRefusedWhenMalformed) {
    // Among these are records cut off inside the header, records that begin with the mark of
    // another class, and blocks whose length reaches past the end: 02 00 announces two bytes where
    // only 41 follows. The version asked for has to fit as well, so a version 1 data object is
    // refused as version 2.
    const std::tuple<CK_OBJECT_CLASS, RecordVersion, const char*> records[] = {
        {CKO_PUBLIC_KEY, V1, "50 6B 01 00 00 00 44 00 01"},
        {CKO_PUBLIC_KEY, V1, "50 72 01 00 00 00 44 00 01 01"},
        {CKO_PUBLIC_KEY, V1, "50 6B 01 00 00 00 44 00 01 01 00 00 02 00 41"},
        {CKO_PUBLIC_KEY, V2, "00 00 00 00 50 6B 01 00 00 00 00 00 00 00"},
        {CKO_SECRET_KEY, V2, "00 00 00 00 47 4F 02 00 00 00 00 00 00 00"},
        {CKO_DATA, V2, "50 4F 01 00 00 00 00 00"},
        {CKO_DATA, V1, "50 4F 01 00 00 00 00 01"},
        {CKO_DATA, V1, "50 4F 01 00 00 00 04 00 00"},
        {CKO_DATA, V1, "50 4F 01 00 00 00 00 02 00"},
        {CKO_DATA, V1, "50 4F 01 00 00 00 06 00 00 00 00"},
        {CKO_DATA, V1, "50 4F 01 00 00 00 00 04 02 00 01"},
    };
    // Every record has to end in ParserException, so a caller can tell bad bytes from other
    // failures. The record is printed because the loop gives it no name.
    for (const auto& [objectClass, version, record] : records) {
        EXPECT_THROW(parse(objectClass, version, record), ParserException) << record;
    }
    // The companion record follows the same rule: it announces three bytes and holds two.
    EXPECT_THROW(parseCompanionRecord(bytes("50 4F 01 00 00 00 04 03 00 11 22")), ParserException);
}

TEST(FingerRecord, IsCutToItsFirstFinger) {
    // Puts the fixed first eight bytes in front of the rest and takes them off the result again,
    // so the cases show just the part that changes.
    const auto first = [](const std::string& rest) {
        const auto cut = firstFingerOf(bytes("46 4D 52 00 30 33 30 00" + rest));
        return cut ? toHex(ByteView{*cut}.subspan(8)) : "refused";
    };
    // The total of 1A, or 26 bytes, drops to 15, or 21, and the finger count from 2 to 1. A
    // finger's length includes its own four bytes, so 06 covers itself and AA BB, and the second
    // finger of five bytes goes.
    EXPECT_EQ(first("00 00 00 1A 00 02 01 00 00 00 06 AA BB 00 00 00 05 CC"),
              "00 00 00 15 00 01 01 00 00 00 06 AA BB");
    // A record with one finger is returned as it is, without a look at the finger's length, here
    // 63.
    EXPECT_EQ(first("00 00 00 15 00 01 01 00 00 00 63 AA BB"), "00 00 00 15 00 01 01 00 00 00 63 AA BB");
    // With two fingers the cut depends on the first one's length, and 7 reaches past the six bytes
    // that are there.
    EXPECT_EQ(first("00 00 00 15 00 02 01 00 00 00 07 AA BB"), "refused");
}

}  // namespace
}  // namespace quorlet::test
