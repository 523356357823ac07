// Keys and key containers as another program has left them on the token, laid out byte by byte.
#include <algorithm>

#include "module/storage/stored_files.h"

namespace quorlet::test {
namespace {

using namespace stored;
using testing::IsEmpty;
using testing::SizeIs;

const sim::Path kPublicKeys = {0x3F00, 0x1000, 0x1000, 0x6001};
const sim::Path kPrivateKeys = {0x3F00, 0x1000, 0x1000, 0x6002};
const sim::Path kSecretKeys = {0x3F00, 0x1000, 0x1000, 0x6003};
// The key files in the three directories share this ID, and the records refer to it as 07 00.
constexpr sim::FileId kKey = 7;

// Replaces an earlier key file of the same ID. The reference it returns lets a caller set further
// fields, such as the access rules, and holds until that file is replaced or removed.
sim::File& putKey(const sim::Path& directory, std::string_view proprietary, const Blob& value) {
    sim::File& file = putFile(directory, kKey, value);
    file.type = sim::FileType::Object;
    file.proprietary = hex(proprietary);
    return file;
}

class StoredKeys : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        // After six opening bytes come record IDs in little-endian order, closed by 00 00: 07 02
        // is 0x0207, 07 41 is 0x4107 and 07 44 is 0x4407. The tests put only some of these records
        // in place, and a listed record without a file is passed over.
        putFile(kGeneral, kDirectoryFile, hex("52 50 01 00 00 01 07 02 07 41 07 44 00 00"));
    }
};

TEST_F(StoredKeys, APublicKeyTakesItsTypeAndValueFromTheKeyFile) {
    // Its record has the bit of CKA_EXTRACTABLE set.
    putFile(kGeneral, 0x0207, hex("50 6B 01 00 00 00 64 00 07 00"));
    // The record stays the same, so the differences between the cases come from the key file
    // alone. For RSA the file holds the modulus in reverse byte order and then the exponent: 01 02
    // 03 04 11 00 gives the modulus 04 03 02 01, 32 bits long, and the exponent 11 without its
    // zero byte. The EC point is wrapped as a DER octet string of 0x41 bytes, which are 04 and the
    // 64 bytes of the file.
    const struct {
        const char* proprietary;
        Blob value;
        Attributes expected;
    } keys[] = {
        {"13 20 00 AA 00 00",
         countingBytes(64),
         {{CKA_KEY_TYPE, CKK_GOSTR3410},
          {CKA_VALUE, countingBytes(64)},
          {CKA_LOCAL, true},
          {CKA_GOST28147_PARAMS, hex("06 07 2A 85 03 02 02 1F 01")}}},
        {"53 20 0C AA 00 00",
         countingBytes(128),
         {{CKA_KEY_TYPE, CKK_GOSTR3410_512},
          {CKA_VALUE, countingBytes(128)},
          {CKA_LOCAL, false},
          {CKA_VENDOR_PROTECTED_KEY, true}}},
        {"33 00 00 AA 00 00",
         hex("01 02 03 04 11 00"),
         {{CKA_KEY_TYPE, CKK_RSA},
          {CKA_MODULUS, hex("04 03 02 01")},
          {CKA_MODULUS_BITS, 32},
          {CKA_PUBLIC_EXPONENT, hex("11")}}},
        {"73 00 00 AA 00 00",
         Blob(64, 0x5A),
         {{CKA_KEY_TYPE, CKK_EC}, {CKA_EC_POINT, hex("04 41 04" + toHex(Blob(64, 0x5A)))}}},
    };
    // The key file is replaced without a reconnect, so the search must also notice that the type
    // and value it found before are out of date.
    for (const auto& key : keys) {
        putKey(kPublicKeys, key.proprietary, key.value);
        EXPECT_THAT(find(key.expected), SizeIs(1)) << key.proprietary;
    }
    putKey(kPublicKeys, "93 00 00 AA 00 00", Blob(64));
    EXPECT_THAT(find(), IsEmpty()) << "an unknown algorithm";
}

TEST_F(StoredKeys, AnImportedKeyWasNotAlwaysSensitiveWhateverItsRecordSays) {
    putFile(kGeneral, 0x4107, hex("50 72 01 00 00 00 CA 01 07 00"));
    putKey(kPrivateKeys, "03 20 48 AA 00 00", Blob(32)).rules = {0x05, 4, 0, 6, 0, 0, 0, 0, 5, 0, 5};
    const auto key = findOne({{CKA_CLASS, CKO_PRIVATE_KEY}});
    // In PKCS#11 a key brought in from outside is not local, and its history as sensitive or never
    // extractable cannot be vouched for.
    for (const auto type : {CKA_LOCAL, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE,
                            CKA_VENDOR_KEY_USAGE_FLAG}) {
        EXPECT_EQ(attribute(key, type), false) << type;
    }
    EXPECT_EQ(attribute(key, CKA_VENDOR_AUTHENTICATOR_ID), 5);
}

TEST_F(StoredKeys, MechanismsAreThoseOfTheKeyTypeAndTheDefaultIsNeverStored) {
    putKey(kSecretKeys, "02 00 00 AA 00 00", Blob(32));
    // The last entry is type 7 with a length of 8: a count of 1, then 21 12 00 00, which is 0x1221
    // in little-endian order, the number of CKM_GOST28147_ECB.
    putFile(kGeneral, 0x4407, hex("47 4F 01 00 00 00 03 12 07 00 07 00 08 00 01 00 00 00 21 12 00 00"));
    const auto key = findOne({{CKA_CLASS, CKO_SECRET_KEY}});
    EXPECT_THAT(attribute(key, CKA_ALLOWED_MECHANISMS).numbers(), testing::ElementsAre(CKM_GOST28147_ECB));

    // Without that entry the key gets the default list of its type. Setting a label then rewrites
    // the record, and the expected bytes have entries of type 0 (the label "A") and 6 but none of
    // type 7, so the default has not been written out.
    putFile(kGeneral, 0x4407, hex("47 4F 01 00 00 00 03 12 07 00"));
    EXPECT_THAT(attribute(key, CKA_ALLOWED_MECHANISMS).numbers(), testing::Contains(CKM_GOST28147));
    set(key, {{CKA_LABEL, "A"}});
    EXPECT_EQ(toHex(fileIn(kGeneral, 0x4407)->content),
              "47 4F 01 00 00 00 23 12 07 00 00 00 01 00 41 06 00 04 00 32 00 00 00");
}

// A key that the token keeps is not destroyed, whatever the token's reason. Its record has gone by then, so
// the object leaves its directory all the same: one that still listed it would name a record that nothing
// can find or destroy again.
TEST_F(StoredKeys, AKeyFileThatStaysBehindIsReported) {
    for (const char* refusal : {"69 82", "65 81", "6F 00"}) {
        // The files are laid out again in each round, because the previous destroy removed the
        // record and changed the list.
        putFile(kGeneral, kDirectoryFile, hex("52 50 01 00 00 01 07 02 07 41 07 44 00 00"));
        putFile(kGeneral, 0x4407, hex("47 4F 01 00 00 00 03 12 07 00"));
        putKey(kSecretKeys, "02 00 00 AA 00 00", Blob(32));
        // Matches the deletion of file 00 07, the key file, and leaves the deletion of the record
        // alone.
        service.injectOn("00 E4 00 00 02 00 07", Fault::answer(refusal));
        EXPECT_EQ(tryDestroy(findOne({})), CKR_FUNCTION_FAILED) << refusal;
        // The pair 07 44 has become 00 00, while the two IDs before it are untouched.
        EXPECT_THAT(toHex(fileIn(kGeneral, kDirectoryFile)->content),
                    testing::StartsWith("52 50 01 00 00 01 07 02 07 41 00 00"))
            << refusal;
        EXPECT_THAT(find(), IsEmpty()) << refusal;
        EXPECT_NE(fileIn(kSecretKeys, kKey), nullptr) << refusal;
    }
}

TEST_F(StoredKeys, AKeyFileThatIsGoneAlreadyIsNoFailure) {
    putFile(kGeneral, 0x4407, hex("47 4F 01 00 00 00 03 12 07 00"));
    putKey(kSecretKeys, "02 00 00 AA 00 00", Blob(32));
    // 6A 82 says that the file was not found, so what the destroy wanted is already the case and
    // it succeeds, unlike with the refusals above.
    service.injectOn("00 E4 00 00 02 00 07", Fault::answer("6A 82"));
    EXPECT_OK(tryDestroy(findOne({})));
}

// An RSA signature pair with the key of the sample certificate, in container 4001, "k1".
class StoredKeyContainer : public UserTest {
protected:
    static constexpr sim::FileId kMap = 0xFFFD;
    static constexpr char kMapWithKey[] =
        "2E 63 B1 37 03 00 00 00 00 00 18 00 00 00 02 00 6B 31 01 40 00 00 00 00 00 00 00 00 00 07 00 07 00 "
        "00 00 00 02 02";
    // Compared with the map above, 01 40 follows the two numbers 07 00 07 00: it is 0x4001 in
    // little-endian order, the directory in which the certificate is stored.
    static constexpr char kMapWithCertificate[] =
        "BA D6 A8 96 03 00 00 00 00 00 18 00 00 00 02 00 6B 31 01 40 00 00 00 00 00 00 00 00 00 07 00 07 00 "
        "01 40 00 02 06";

    void SetUp() override {
        UserTest::SetUp();
        const Blob certificateBytes = hex(kRsaCertificate);
        // The modulus follows the DER header 02 41 00: an integer of 65 bytes whose first is a
        // zero for the sign, which leaves 64. The sample certificate must contain this header,
        // since the next line reads 64 bytes from where it ends.
        const auto modulus = std::ranges::search(certificateBytes, hex("02 41 00")).end();
        // Reverses the modulus, as the key file wants it, and appends the exponent. The 67 bytes
        // are then filled up with zeros to 96.
        Blob value{std::reverse_iterator{modulus + 64}, std::reverse_iterator{modulus}};
        value.insert(value.end(), {0x01, 0x00, 0x01});
        value.resize(96);
        putKey(kPublicKeys, "33 00 00 AA 00 00", value);
        putKey(kPrivateKeys, "23 00 00 AA 00 00", Blob(168));

        // Entries are a type, a length and a value, with numbers in little-endian order: type
        // 0x0102, CKA_ID, holds "k1", and type 0x8003 holds the container 0x4001. Both key records
        // carry them, which is what makes the keys a pair.
        const std::string entries = "02 01 02 00 6B 31  03 80 04 00 01 40 00 00";
        putFile(kPublicV2, 0xFFFE, hex("AB EE F8 0B 02 00 00 00 02 00 00 00 07 02"));
        putFile(kPublicV2, 0x0207,
                hex("00 00 00 00 50 6B 02 00 00 00 21 02 00 00" + entries + "04 80 04 00 07 00 00 00"));
        putFile(kGeneralV2, 0xFFFE, hex("81 FE 2D E4 02 00 00 00 02 00 00 00 07 41"));
        putFile(kGeneralV2, 0x4107,
                hex("00 00 00 00 50 72 02 00 00 00 13 1F 00 00" + entries + "05 80 04 00 07 00 00 00"));
        putFile(kContainers, kMap, hex(kMapWithKey));
    }

    static std::string map() { return toHex(fileIn(kContainers, kMap)->content); }
    // The ID "k1" and the public key in the certificate both match the pair.
    static Attributes pairCertificate(const std::string& label) {
        return certificate(label).with({{CKA_ID, "k1"}});
    }
};

TEST_F(StoredKeyContainer, TakesInItsCertificateAndLetsItGo) {
    create(pairCertificate("old"));
    // The second certificate takes the place of the first in the container, so the map is the same
    // as with a single one.
    create(pairCertificate("new"));
    EXPECT_EQ(map(), kMapWithCertificate);
    EXPECT_EQ(fileIn(kContainers, 0x4001)->child(0x4001)->content, hex(kRsaCertificate));

    reconnect();
    EXPECT_EQ(attribute(findOne({{CKA_CLASS, CKO_PRIVATE_KEY}}), CKA_VENDOR_CONTAINER_NAME), "k1");
    const auto current = findOne({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_VENDOR_CONTAINER_ID, 0x4001}});
    EXPECT_EQ(attribute(current, CKA_LABEL), "new");
    destroy(current);
    EXPECT_EQ(map(), kMapWithKey);
    EXPECT_EQ(fileIn(kContainers, 0x4001), nullptr);
}

TEST_F(StoredKeyContainer, GoesWithEitherOfItsKeys) {
    // Destroying the private key empties the map and removes its key file. The public key stays,
    // still tied to key file 7 but with container ID 0.
    destroy(findOne({{CKA_CLASS, CKO_PRIVATE_KEY}}));
    EXPECT_EQ(map(), "75 D3 BD 08 03 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(fileIn(kPrivateKeys, kKey), nullptr);
    reconnect();
    const auto remaining = findOne({});
    EXPECT_EQ(attribute(remaining, CKA_VENDOR_CONTAINER_ID), 0);
    EXPECT_EQ(attribute(remaining, CKA_VENDOR_KEY_NUMBER), kKey);
}

TEST_F(StoredKeyContainer, AKeyThatNamesNoContainerKeepsItsKeyFileAndStaysOutsideWhenSaved) {
    // These are the records of SetUp without the two shared entries, so they still name key file 7
    // but neither "k1" nor container 0x4001.
    putFile(kGeneralV2, 0x4107, hex("00 00 00 00 50 72 02 00 00 00 13 1F 00 00 05 80 04 00 07 00 00 00"));
    putFile(kPublicV2, 0x0207, hex("00 00 00 00 50 6B 02 00 00 00 21 02 00 00 04 80 04 00 07 00 00 00"));
    for (const CK_OBJECT_CLASS keyClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        set(findOne({{CKA_CLASS, keyClass}}), {{CKA_LABEL, "saved"}});
    }
    reconnect();
    const auto saved = findOne({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_LABEL, "saved"}});
    EXPECT_EQ(attribute(saved, CKA_VENDOR_KEY_NUMBER), kKey);
    EXPECT_EQ(tryGet(saved, CKA_VENDOR_CONTAINER_ID), CKR_ATTRIBUTE_TYPE_INVALID);

    const Blob partner = fileIn(kPublicV2, 0x0207)->content;
    destroy(saved);
    EXPECT_EQ(fileIn(kPublicV2, 0x0207)->content, partner) << "a key of no container took its partner along";
}

TEST_F(StoredKeyContainer, ARefusedMapIsALackOfMemoryUnlessTheOldOneIsLostToo) {
    // Matches the creation of file FF FD, the map, whatever its size.
    constexpr char kCreateMap[] = "00 E0 00 00 23 62 21 82 02 01 00 80 02 ?? ?? 83 02 FF FD *";
    service.injectOn(kCreateMap, Fault::answer("65 81"));
    EXPECT_EQ(tryCreate(pairCertificate("c")), CKR_DEVICE_MEMORY);
    // The status is that of a command that succeeded after the refusal, in keeping with the old
    // map being back in place.
    EXPECT_EQ(sessionInfo().ulDeviceError, 0x9000U);
    EXPECT_EQ(map(), kMapWithKey);

    service.injectOn(kCreateMap, Fault::answer("65 81"), 2);
    EXPECT_EQ(tryCreate(pairCertificate("c")), CKR_DEVICE_ERROR);
}

TEST_F(StoredKeyContainer, ItsMapSurvivesEveryRefusal) {
    forEachCommand(Fault::answer("65 81"),
                   {.call = [&] { return tryCreate(pairCertificate("c")); },
                    .check =
                        [&](CK_RV) {
                            // Whichever command is refused, the map must be there whole, in its
                            // old or its new form.
                            ASSERT_NE(fileIn(kContainers, kMap), nullptr);
                            EXPECT_THAT(map(), testing::AnyOf(kMapWithKey, kMapWithCertificate));
                        }});
}

TEST_F(StoredKeyContainer, ADamagedMapCostsOnlyTheNamesAndItsOwnChanges) {
    // Flips one bit of the last byte, from 02 to 03, which is enough for the module to reject the
    // map. Session objects and certificates that do not belong to the pair do not depend on it.
    fileIn(kContainers, kMap)->content.back() ^= 1;
    reconnect();
    EXPECT_EQ(attribute(findOne({{CKA_CLASS, CKO_PUBLIC_KEY}}), CKA_VENDOR_CONTAINER_NAME), "");
    EXPECT_EQ(tryCreate(pairCertificate("c")), CKR_FUNCTION_FAILED);
    EXPECT_OK(tryCreate(pairCertificate("c").with({{CKA_TOKEN, false}})));
    EXPECT_OK(tryCreate(certificate("unrelated")));
}

}  // namespace
}  // namespace quorlet::test
