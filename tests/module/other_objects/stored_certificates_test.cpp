// The objects of the storage areas, CRLs, and the token's own trusted certificates.
#include "module/other_objects/pulled_card.h"
#include "module/storage/stored_files.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The simulated card gives this key to the first record a test makes and counts up from it, so the
// second gets 0x0102030405060709. Its eight bytes all differ, so a key that is cut short or has
// its bytes swapped fails the comparisons.
constexpr std::uint64_t kLargeKey = 0x0102030405060708;

const Attributes kInTrustedArea{{CKA_VENDOR_IN_STORAGE_AREA, true},
                                {CKA_VENDOR_IN_TRUSTED_AREA, true},
                                {CKA_VENDOR_SHARED_BY_PIN_PAIRS, true},
                                {CKA_MODIFIABLE, false}};

Attributes areaCertificate() {
    return stored::certificate("area").with({{CKA_VENDOR_IN_STORAGE_AREA, true}});
}

Attributes rootCertificate() {
    return stored::certificate("root")
        .with(kInTrustedArea)
        .with({{CKA_TRUSTED, true}, {CKA_VENDOR_ROOT_CERTIFICATE, true}});
}

// The card's record is put together from these: the issuer's record key and the extra bytes E1 E2
// form its header, the certificate and the suffix byte 51 its body.
Attributes issuedCertificate(CK_OBJECT_HANDLE issuer) {
    return stored::certificate("issued")
        .with(kInTrustedArea)
        .with({{CKA_TRUSTED, true},
               {CKA_VALUE, hex(kEcCertificate)},
               {CKA_VENDOR_PARENT_OBJECT, issuer},
               {CKA_VENDOR_CERTIFICATE_SUFFIX, hex("51")},
               {CKA_VENDOR_CERTIFICATE_EXTRA, hex("E1 E2")}});
}

Attributes crl(CK_OBJECT_HANDLE issuer, const Value& value) {
    return stored::dataObject("CRL", value).with(kInTrustedArea).with({{CKA_VENDOR_PARENT_OBJECT, issuer}});
}

// The module accepts check data of this length; 31 bytes are refused with CKR_SIGNATURE_LEN_RANGE.
Attributes trustedCertificate() {
    return {{CKA_CLASS, CKO_CERTIFICATE},
            {CKA_CERTIFICATE_TYPE, CKC_X_509},
            {CKA_VALUE, hex(kEcCertificate)},
            {CKA_VENDOR_CHECK_DATA, countingBytes(32)}};
}

// Tests work through the module and look past it into the simulated card's memory, either to see
// what was stored or to change it behind the module's back.
class OtherStores : public SessionTest {
protected:
    void start() override {
        card().memory.nextRecordKey = kLargeKey;
        // The directories that an initialisation with PIN pairs makes for the objects that they share.
        stored::putFile({0x3F00, 0x1000}, 0x1F01, {}).type = sim::FileType::Directory;
        // The path runs through 0x1F01, so that directory has to be put first.
        stored::putFile({0x3F00, 0x1000, 0x1F01}, 0x8001, {}).type = sim::FileType::Directory;
        // The base class starts last, so it already meets a card with the directories and the key
        // set.
        SessionTest::start();
    }

    // Creating a root needs the security officer, and without a login it gives
    // CKR_USER_NOT_LOGGED_IN. The logout puts the session back, so what a test creates next is
    // created without that role.
    CK_OBJECT_HANDLE createRoot() {
        login(CKU_SO);
        const auto root = create(rootCertificate());
        logout();
        return root;
    }
    // Gives the live records, so a change here is a change on the card. In these tests 0x10 holds
    // roots and issued certificates, 0x20 the CRLs and 0x30 the other objects of the storage area.
    // An unknown area throws.
    std::vector<sim::StorageRecord>& records(std::uint8_t area) {
        return card().memory.areas.at(area).records;
    }
    void clearArea(std::uint8_t area) {
        records(area).clear();
        // A reader that compares counters would otherwise take the emptied area for unchanged.
        ++card().memory.areas.at(area).changeCounter;
    }
};

TEST_F(OtherStores, AValueInTheStorageAreaIsReadOnDemandAndGoesWithItsObject) {
    create(areaCertificate());
    reconnect();
    clearLog();
    const auto certificate = findOne({{CKA_LABEL, "area"}});
    EXPECT_EQ(attribute(certificate, CKA_VENDOR_RECORD_KEY), Value::of(kLargeKey));
    // Neither the search by label nor the record key needs the value, so no record has been read
    // yet.
    EXPECT_EQ(countSent("90 59 30 11 *"), 0U);
    EXPECT_EQ(attribute(certificate, CKA_VALUE), hex(kRsaCertificate));
    // The serial number is inside the certificate. The search uses the value read just before,
    // which is why the count below stays at one.
    EXPECT_EQ(findOne({{CKA_SERIAL_NUMBER, hex("02 01 05")}}), certificate);
    // 08 is the length of the key, and the eight bytes of kLargeKey follow it.
    EXPECT_EQ(countSent("90 59 30 11 08 01 02 03 04 05 06 07 08 00"), 1U);

    set(certificate, {{CKA_LABEL, "renamed"}});
    EXPECT_EQ(trySet(certificate, {{CKA_VENDOR_RECORD_KEY, Value::of(kLargeKey + 1)}}),
              CKR_ATTRIBUTE_READ_ONLY);
    // A new connection shows that the new label is on the card and that the value is still tied to
    // it.
    reconnect();
    const auto renamed = findOne({{CKA_LABEL, "renamed"}, {CKA_VALUE, hex(kRsaCertificate)}});
    destroy(renamed);
    // Destroying the object removes both its parts: the record with the value and the entry among
    // the public objects.
    EXPECT_TRUE(records(0x30).empty());
    EXPECT_THAT(stored::recordsIn(stored::kPublic), IsEmpty());
}

TEST_F(OtherStores, ADataObjectInTheStorageAreaTakesNoRoomAmongTheFilesAndHasNoGuard) {
    const Blob value = countingBytes(30000);
    const Attributes data = stored::dataObject("large", value).with({{CKA_VENDOR_IN_STORAGE_AREA, true}});
    EXPECT_EQ(tryCreate(data.with({{CKA_VENDOR_AUTHENTICATOR_ID, 4}})), CKR_TEMPLATE_INCONSISTENT);
    // With 1000 bytes free among the files, a value of 30000 fits only if it goes to the storage
    // area.
    card().memory.leaveFree(1000);
    create(data);
    reconnect();
    EXPECT_TRUE(attribute(findOne({}), CKA_VALUE) == value);
}

TEST_F(OtherStores, AnIssuedCertificateHasARecordUnderItsIssuersUntilItIsDestroyed) {
    EXPECT_EQ(tryCreate(rootCertificate()), CKR_USER_NOT_LOGGED_IN);
    const auto root = createRoot();
    // No object has this handle. The next line names a real certificate, but one outside the
    // trusted area, and so gets a different error.
    EXPECT_EQ(tryCreate(issuedCertificate(root + 1)), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(tryCreate(issuedCertificate(create(stored::certificate("plain")))), CKR_TEMPLATE_INCONSISTENT);

    create(issuedCertificate(root));
    ASSERT_EQ(records(0x10).size(), 2U);
    // The issuer's key kLargeKey comes first, then the extra bytes.
    EXPECT_EQ(records(0x10)[1].header, hex("0102030405060708 E1E2"));
    EXPECT_EQ(records(0x10)[1].body, hex(kEcCertificate + std::string{"51"}));
    reconnect();
    EXPECT_EQ(find({{CKA_TRUSTED, true}}).size(), 2U);
    EXPECT_EQ(attribute(findOne({{CKA_LABEL, "root"}}), CKA_VALUE), hex(kRsaCertificate));

    // The root took kLargeKey and the issued certificate the next key, so this picks the issued
    // one and the root's record has to stay.
    destroy(findOne({{CKA_VENDOR_RECORD_KEY, Value::of(kLargeKey + 1)}}));
    ASSERT_EQ(records(0x10).size(), 1U);
    EXPECT_EQ(records(0x10)[0].key, kLargeKey);
}

TEST_F(OtherStores, ARecordThatTheTokenHasAlreadyIsTakenOverUnlessAnObjectOwnsIt) {
    const auto root = createRoot();
    // The body equals what issuedCertificate() would write. No object refers to the record yet, so
    // the first creation adopts it with its key 77; the second finds it owned and fails.
    records(0x10).push_back({.key = 77, .body = hex(kEcCertificate + std::string{"51"})});
    EXPECT_EQ(attribute(create(issuedCertificate(root)), CKA_VENDOR_RECORD_KEY),
              Value::of(std::uint64_t{77}));
    EXPECT_EQ(tryCreate(issuedCertificate(root)), CKR_DEVICE_ERROR);
}

TEST_F(OtherStores, ACrlIsReplacedButNeverDestroyed) {
    const auto root = createRoot();
    const auto first = create(crl(root, "old"));
    EXPECT_EQ(attribute(first, CKA_VALUE), "old");
    // A second CRL of the same issuer goes into the same object, so the handle stays. Prefix and
    // value are joined: "re" and "new" read back as "renew".
    EXPECT_EQ(create(crl(root, "new").with({{CKA_VENDOR_CRL_PREFIX, "re"}})), first);
    EXPECT_EQ(attribute(first, CKA_VALUE), "renew");
    EXPECT_EQ(records(0x20).at(0).header, hex("0102030405060708"));

    reconnect();
    const auto found = findOne({{CKA_LABEL, "CRL"}});
    // The root took kLargeKey, the first CRL the next key, and the replacement kept it.
    EXPECT_EQ(attribute(found, CKA_VENDOR_RECORD_KEY), Value::of(kLargeKey + 1));
    EXPECT_EQ(attribute(found, CKA_VALUE), "renew");
    EXPECT_EQ(tryDestroy(found), CKR_FUNCTION_FAILED);
    EXPECT_EQ(records(0x20).size(), 1U);
}

TEST_F(OtherStores, ATrustedCertificateTakesTheLowestFreeNumber) {
    const auto before = files();
    const auto first = create(trustedCertificate());
    // The file comes first, then the check data, whose length 32 is the byte 20, and then the
    // chained 24 command.
    EXPECT_TRUE(sentInOrder({"00 E0 *", "00 DA 01 40 20 00 01 02 *", "10 24 01 00 *"}));
    create(trustedCertificate());
    // The second certificate still holds its number, so the gap left here is the lowest free one
    // and the next creation gets the first handle again.
    destroy(first);
    EXPECT_EQ(create(trustedCertificate()), first);

    reconnect();
    const auto found = find({{CKA_VENDOR_INTERNAL_TRUSTED, true}, {CKA_SERIAL_NUMBER, hex("02 01 06")}});
    ASSERT_EQ(found.size(), 2U);
    EXPECT_EQ(attribute(found[0], CKA_VALUE), hex(kEcCertificate));
    EXPECT_EQ(trySet(found[0], {{CKA_LABEL, "x"}}), CKR_ATTRIBUTE_READ_ONLY);
    for (const auto certificate : found) destroy(certificate);
    EXPECT_EQ(files(), before);
}

TEST_F(OtherStores, ARefusedTrustedCertificateLeavesNothing) {
    const auto before = files();
    EXPECT_EQ(tryCreate(trustedCertificate().with({{CKA_VENDOR_CHECK_DATA, Blob(31)}})),
              CKR_SIGNATURE_LEN_RANGE);
    for (const auto& [answer, rv] :
         {std::pair{"69 83", CKR_VENDOR_AUTH_KEY_LOCKED}, {"69 96", CKR_SIGNATURE_INVALID}}) {
        // This is the closing part of the chained 24 command. The file has been created by then,
        // so a refusal here means that the module must remove it again.
        service.injectOn("00 24 *", Fault::answer(answer));
        EXPECT_EQ(tryCreate(trustedCertificate()), rv);
    }
    // Compared before useToken() puts another card in place.
    EXPECT_EQ(files(), before);
    useToken("qvsc");
    EXPECT_EQ(tryCreate(trustedCertificate()), CKR_TEMPLATE_INCONSISTENT);
}

TEST_F(OtherStores, WhatAnotherProcessDeletesIsGoneFromTheNextSearch) {
    for (const bool hasCounter : {true, false}) {
        sim::Model model = sim::model();
        // The second round's card lacks data 0x32, so deletions have to be noticed without the
        // change counter.
        if (!hasCounter) model.missingData = {0x32};
        useToken(sim::makeToken(model));
        const auto root = createRoot();
        const auto revocations = create(crl(root, "list"));
        create(areaCertificate());
        create(trustedCertificate());
        EXPECT_EQ(find().size(), 4U);

        clearArea(0x20);
        clearArea(0x30);
        stored::removeFile({0x3F00, 0x1000, 0x1000, 0x6008}, 1);
        EXPECT_THAT(find(), ElementsAre(root));
        // The first search drops the lost objects; a second one must not bring them back.
        EXPECT_THAT(find(), ElementsAre(root));
        EXPECT_EQ(tryGet(revocations, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
    }
}

TEST_F(OtherStores, CrlsWhoseKeysDifferOnlyInTheHighBitsAreTwoObjects) {
    login(CKU_SO);
    const auto firstIssuer = create(rootCertificate().with({{CKA_LABEL, "first"}}));
    const auto secondIssuer = create(rootCertificate().with({{CKA_LABEL, "second"}}));
    logout();
    // This key and the one set below share their low 32 bits, 00000005, so a key cut to 32 bits
    // would make the two CRLs one object. Two issuers are needed because a CRL replaces an earlier
    // one of the same issuer.
    card().memory.nextRecordKey = 0x0100000005;
    const auto first = create(crl(firstIssuer, "one"));
    card().memory.nextRecordKey = 0x0200000005;
    const auto second = create(crl(secondIssuer, "two"));
    EXPECT_NE(first, second);
    EXPECT_EQ(attribute(first, CKA_VALUE), "one");
    EXPECT_EQ(attribute(second, CKA_VALUE), "two");

    reconnect();
    std::vector<std::string> values;
    for (const auto found : find({{CKA_LABEL, "CRL"}})) values.push_back(attribute(found, CKA_VALUE).text());
    EXPECT_THAT(values, testing::UnorderedElementsAre("one", "two"));
}

TEST_F(OtherStores, APulledCardIsNeverTakenForAMissingObject) {
    create(crl(createRoot(), "list"));
    create(trustedCertificate());
    // The root, the CRL and the trusted certificate make three, and the empty template matches
    // them all.
    expectAllFoundOrCardRemoved(*this, {}, 3);
}

}  // namespace
}  // namespace quorlet::test
