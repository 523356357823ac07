// The key containers of CryptoPro CSP, laid on the card as that program would.
#include "module/other_objects/pulled_card.h"
#include "module/storage/stored_files.h"
#include "support/keys.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A container is a directory below this one, holding its name in file 1 and its header in file 3.
const sim::Path kContainerDirectory = {0x3F00, 0x1000, 0x1004};

// The header's first field tells the formats apart: tag A0 around an object identifier. The two
// identifiers part only near their end, 03 02 against 04, and one ending in 05 must be refused.
const Blob kFormat1 = hex("A0 0A 06 08 2A 85 03 02 02 25 03 02");
const Blob kFormat2 = hex("A0 09 06 07 2A 85 03 02 02 25 04");
const Blob kGost2001 = hex("06 06 2A 85 03 02 02 13");
const Blob kGost2012_512 = hex("06 08 2A 85 03 07 01 01 01 02");

// The key files of the fixture.
constexpr sim::FileId kSignatureKey = 0x12;
// Labels show these numbers in decimal: 0x10 becomes 16, 0x11 becomes 17 and 0x12 becomes 18.
constexpr sim::FileId kLargeKey = 0x10;
constexpr sim::FileId kExchangeKey = 0x11;

// Joins the parts under one tag. A length below 0x80 takes one byte; a longer one takes 82 and two
// bytes, made in one step by adding the size to 0x820000. For 300 bytes that is 0x82012C, written
// 82 01 2C. A size above 65535 would spill into the 82.
Blob der(std::uint8_t tag, std::initializer_list<Blob> parts) {
    Blob value;
    for (const Blob& part : parts) sim::append(value, part);
    const Blob length =
        value.size() < 0x80 ? sim::bigEndian(value.size(), 1) : sim::bigEndian(0x820000 + value.size(), 3);
    return sim::join({Blob{tag}, length, value});
}

// The algorithm's identifier comes first, then a sequence of its parameter sets in the order
// signature, hash, cipher. Format 1 must have all three; format 2 may leave out later ones, for
// which the module then shows defaults.
Blob parameters(const Blob& algorithm, std::initializer_list<Blob> paramsets) {
    return der(0x30, {der(0xA0, {algorithm, der(0x30, paramsets)})});
}

// Two nested sequences surround the fields, so cutting one byte off the end leaves both lengths
// too long.
Blob header(std::initializer_list<Blob> fields) {
    return der(0x30, {der(0x30, fields)});
}

// In format 1 this field stands beside the key's parameters; in format 2 it lies inside the field
// of the exchange key, so it belongs to that key.
Blob certificateField() {
    return der(0xA1, {der(0x04, {hex(kRsaCertificate)})});
}

// The defaults make a header that loads. The damaged cases pass other sets to drop, change or
// misplace one of them.
Blob format1Header(std::initializer_list<Blob> paramsets = {oids::kCryptoProA, oids::kGost94,
                                                            oids::kGost28147A}) {
    return header({kFormat1, parameters(kGost2001, paramsets), certificateField()});
}

// Field A2 describes the signature key, with one parameter set and no certificate. Field A3
// describes the exchange key, with two sets and the certificate. The numbers of the keys are not
// here but in the name file.
Blob format2Header() {
    return header(
        {kFormat2, der(0xA2, {parameters(kGost2012_512, {oids::kTc26_512A})}),
         der(0xA3, {parameters(kGost2001, {oids::kCryptoProXchA, oids::kGost94}), certificateField()})});
}

class CryptoProContainers : public UserTest {
protected:
    // Containers only refer to keys, so the key files must be on the card before a container is
    // laid. The exchange key's kind bytes differ from the signature key's only in the third byte,
    // 4D instead of 00.
    void start() override {
        UserTest::start();
        generateKeyFiles(kSignatureKey, 32, "03 20 00", "13 20 00");
        generateKeyFiles(kLargeKey, 64, "43 20 00", "53 20 00");
        generateKeyFiles(kExchangeKey, 32, "03 20 4D", "13 20 4D");
    }

    // Makes both halves of a pair under one number through a second terminal, so the module's own
    // session takes no part. The public file is twice as large because a public key is a point
    // with two coordinates: 64 bytes for a 32-byte private key. Both files must exist before the
    // generate command fills them, and the number must fit in the command's one byte.
    void generateKeyFiles(sim::FileId number, std::size_t size, const std::string& privateKind,
                          const std::string& publicKind) {
        sim::Terminal other = otherClient();
        other.verify(sim::kUserReference, kUserPin);
        other.createObject(number, size, privateKind + "AA 00 00", sim::Terminal::kOpenRules);
        other.createObject(number, 2 * size, publicKind + "AA 00 00", sim::Terminal::kOpenRules);
        other.run("00 46 80 " + toHex(sim::bigEndian(number, 1)) + "00");
        other.dropRights();
    }

    // Laying a container where one already lies replaces its files, which the tests use to damage
    // or change it. The change is noted only after the last file is written, so it announces a
    // complete container.
    void lay(sim::FileId container, const Blob& nameFile, const Blob& headerFile) {
        stored::putFile(kContainerDirectory, container, {}).type = sim::FileType::Directory;
        sim::Path path = kContainerDirectory;
        path.push_back(container);
        stored::putFile(path, 1, nameFile);
        card().memory.noteChange(stored::putFile(path, 3, headerFile));
    }
    // The bytes 6F 6C 64 spell "old". Nothing in a first-format container's files names its key:
    // the number is that of the directory, hence kSignatureKey here.
    void layFormat1() { lay(kSignatureKey, hex("00 00 6F 6C 64"), format1Header()); }
    // The name is a length of 3 and "new", followed by the numbers 0x10 and 0x11 of the signature
    // and exchange keys. The directory's own number, 0x0A00, plays no part in finding them.
    void layFormat2() { lay(0x0A00, hex("03 6E 65 77 00 10 00 11 00"), format2Header()); }

    std::vector<std::string> labels() const {
        std::vector<std::string> found;
        for (const auto object : find()) found.push_back(attribute(object, CKA_LABEL).text());
        return found;
    }
    // Beyond comparing the values, each call checks that the object can be neither changed nor
    // destroyed through the module. The id is the container's name with _S for the signature key
    // or _E for the exchange key.
    CK_OBJECT_HANDLE expectObject(CK_OBJECT_CLASS objectClass, const char* id,
                                  const Attributes& expected) const {
        const auto object = findOne({{CKA_CLASS, objectClass}, {CKA_ID, id}});
        for (const auto& [type, value] : expected)
            EXPECT_EQ(attribute(object, type), value) << id << std::hex << type;
        EXPECT_EQ(trySet(object, {{CKA_LABEL, "x"}}), CKR_ATTRIBUTE_READ_ONLY);
        EXPECT_EQ(tryDestroy(object), CKR_ACTION_PROHIBITED);
        return object;
    }
};

TEST_F(CryptoProContainers, OneOfTheFirstFormatIsAKeyPairWithItsCertificate) {
    layFormat1();
    // The order counts here: the public objects come first, and the private key follows them.
    EXPECT_THAT(labels(), ElementsAre("Crypto Pro Public Key 18", "Crypto Pro Certificate 18",
                                      "Crypto Pro Private Key 18"));
    const Attributes common{
        {CKA_VENDOR_KEY_NUMBER, 18}, {CKA_START_DATE, "20261226"}, {CKA_END_DATE, "20270105"}};
    const Attributes key = common.with({{CKA_KEY_TYPE, CKK_GOSTR3410},
                                        {CKA_GOSTR3410_PARAMS, oids::kCryptoProA},
                                        {CKA_GOSTR3411_PARAMS, oids::kGost94},
                                        {CKA_GOST28147_PARAMS, oids::kGost28147A},
                                        {CKA_LOCAL, true},
                                        {CKA_DERIVE, false}});
    // The serial number is expected in its DER form, an INTEGER of one byte with the value 5.
    expectObject(CKO_CERTIFICATE, "old_S",
                 common.with({{CKA_VALUE, hex(kRsaCertificate)},
                              {CKA_CERTIFICATE_CATEGORY, 1},
                              {CKA_SERIAL_NUMBER, hex("02 01 05")}}));
    const auto publicKey = expectObject(CKO_PUBLIC_KEY, "old_S", key);
    const auto privateKey = expectObject(CKO_PRIVATE_KEY, "old_S",
                                         key.with({{CKA_PRIVATE, true},
                                                   {CKA_SENSITIVE, true},
                                                   {CKA_EXTRACTABLE, false},
                                                   {CKA_NEVER_EXTRACTABLE, true},
                                                   {CKA_VENDOR_KEY_USAGE_FLAG, true}}));

    // A signature by one handle that verifies with the other shows that both lead to the same pair
    // on the card.
    const Blob hash = countingBytes(32);
    EXPECT_OK(tryVerify(*this, CKM_GOSTR3410, publicKey, hash, sign(*this, CKM_GOSTR3410, privateKey, hash)));
    logout();
    EXPECT_THAT(labels(), ElementsAre("Crypto Pro Public Key 18", "Crypto Pro Certificate 18"));
}

TEST_F(CryptoProContainers, OneOfTheSecondFormatHasTwoKeysAndDefaultParameterSets) {
    // The length of the name may be one byte, or a 00 followed by 03 00. Both spellings must give
    // the same objects.
    for (const char* nameFile : {"03 6E 65 77 00 10 00 11 00", "00 03 00 6E 65 77 00 10 00 11 00"}) {
        lay(0x0A00, hex(nameFile), format2Header());
        EXPECT_THAT(labels(), ElementsAre("Crypto Pro Public Key 16", "Crypto Pro Public Key 17",
                                          "Crypto Pro Certificate 17", "Crypto Pro Private Key 16",
                                          "Crypto Pro Private Key 17"));
        // The header names neither a hash nor a cipher set for this key, so the ones expected are
        // defaults. It has no certificate either, and its start date is empty.
        expectObject(CKO_PUBLIC_KEY, "new_S",
                     {{CKA_KEY_TYPE, CKK_GOSTR3410_512},
                      {CKA_START_DATE, ""},
                      {CKA_VALUE, card().memory.findObject(sim::ObjectKind::PublicKey, kLargeKey)->content},
                      {CKA_GOSTR3411_PARAMS, oids::kStreebog512},
                      {CKA_GOST28147_PARAMS, oids::kGost28147Z}});
        expectObject(CKO_PRIVATE_KEY, "new_E",
                     {{CKA_DERIVE, true},
                      {CKA_LOCAL, false},
                      {CKA_ALWAYS_SENSITIVE, false},
                      {CKA_VENDOR_PROTECTED_KEY, true},
                      {CKA_VENDOR_KEY_USAGE_FLAG, false},
                      {CKA_GOSTR3410_PARAMS, oids::kCryptoProXchA},
                      {CKA_GOST28147_PARAMS, oids::kGost28147A}});
    }
}

TEST_F(CryptoProContainers, ADamagedOneIsSkippedAndTheRestStillLoad) {
    const Blob name = hex("00 00 6F 6C 64");
    // Without its last byte the header's outer length reaches past the end of the file.
    Blob cutShort = format1Header();
    cutShort.pop_back();
    // In order: a name file that is empty or too short; a header that is empty or cut; a parameter
    // set that is missing, different or in the wrong place; an unknown format; a name length of 9
    // with only six bytes after it; key 0x33, which is not on the card; and a 2001 key with one
    // set where a good header gives two.
    const std::pair<Blob, Blob> damaged[] = {
        {{}, format1Header()},
        {hex("00"), format1Header()},
        {name, {}},
        {name, cutShort},
        {name, format1Header({oids::kCryptoProA, oids::kGost94})},
        {name, format1Header({oids::kCryptoProB, oids::kGost94, oids::kGost28147A})},
        {name, format1Header({oids::kCryptoProA, oids::kGost28147A, oids::kGost28147A})},
        {name, header({hex("A0 09 06 07 2A 85 03 02 02 25 05")})},
        {hex("09 6E 65 77 00 12 00"), format2Header()},
        {hex("01 6E 00 33 00 00 00"), format2Header()},
        {hex("01 6E 00 12 00 00 00"),
         header({kFormat2, der(0xA2, {parameters(kGost2001, {oids::kCryptoProA})})})},
    };
    for (const auto& [nameFile, headerFile] : damaged) {
        layFormat1();
        layFormat2();
        // Three objects of the first container and five of the second. Seeing all eight first
        // proves that the later five are due to the damage, and that objects already loaded are
        // dropped.
        ASSERT_EQ(find().size(), 8U);
        lay(kSignatureKey, nameFile, headerFile);
        layFormat2();
        EXPECT_EQ(find().size(), 5U) << toHex(nameFile) << " / " << toHex(headerFile);
    }
}

TEST_F(CryptoProContainers, ASearchFollowsAContainerThatChangesOrGoes) {
    for (const bool hasCounter : {true, false}) {
        sim::Model model = sim::model();
        // Without this data object the token offers no counter of changes, and the module has to
        // notice them in another way.
        if (!hasCounter) model.missingData = {0x32};
        useToken(sim::makeToken(model));
        layFormat2();
        const auto exchangeKey = findOne({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_ID, "new_E"}});
        EXPECT_EQ(find().size(), 5U);
        clearLog();
        EXPECT_EQ(find().size(), 5U);
        // 00 B0 reads a file. An unchanged card must not be read again, with or without the
        // counter.
        EXPECT_EQ(countSent("00 B0 *"), 0U);

        // An exchange key number of zero means that there is none. Its certificate goes with it,
        // though the header still carries both, and the old handle becomes invalid.
        lay(0x0A00, hex("03 6E 65 77 00 10 00 00 00"), format2Header());
        EXPECT_EQ(tryGet(exchangeKey, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
        EXPECT_THAT(labels(), ElementsAre("Crypto Pro Public Key 16", "Crypto Pro Private Key 16"));
        stored::removeFile(kContainerDirectory, 0x0A00);
        EXPECT_THAT(labels(), IsEmpty());
    }
}

// Their objects lie outside every directory of ours, so a file 8000 of another program in the master file is
// not read as one.
TEST_F(CryptoProContainers, TheirHandlesReadNoDirectoryOfOurs) {
    layFormat1();
    stored::putFile({0x3F00}, stored::kDirectoryFile, Blob(256, 0xEE));
    // The search comes before clearLog(), so that only the commands of the attribute read are
    // counted.
    const auto certificate = findOne({{CKA_CLASS, CKO_CERTIFICATE}});
    clearLog();
    EXPECT_EQ(attribute(certificate, CKA_LABEL), "Crypto Pro Certificate 18");
    EXPECT_EQ(countSent("00 A4 08 04 02 80 00 *"), 0U);
}

// Damaged containers are skipped without an error, so a read that fails because the card is gone
// could pass for damage and give a short list.
TEST_F(CryptoProContainers, APulledCardIsNeverTakenForADamagedContainer) {
    layFormat1();
    expectAllFoundOrCardRemoved(*this, {{CKA_CLASS, CKO_PUBLIC_KEY}}, 1);
}

}  // namespace
}  // namespace quorlet::test
