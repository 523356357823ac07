/*
 * Creates objects from attribute templates through the PKCS #11 calls and checks the attributes
 * read back, the return codes of refusals, and what stays on the token. The tests start from the
 * small templates of sample_objects.h and alter them with with() and without(), so that a result
 * can be traced to the alteration. Two witnesses recur: find() for the objects that the module
 * shows, and files() for the token's contents, taken before the calls and compared after them.
 * Helpers such as create and tryCreate act on the fixture's current session, which openSession
 * replaces.
 */
#include "module/objects/sample_objects.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class ObjectCreation : public UserTest {
protected:
    // Reads each expected attribute back from the object. EXPECT_EQ lets the loop go on after a
    // mismatch, so one run reports all wrong attributes, each with its type in hexadecimal.
    void expectAttributes(CK_OBJECT_HANDLE object, const Attributes& expected) {
        for (const auto& [type, value] : expected)
            EXPECT_EQ(attribute(object, type), value) << std::hex << type;
    }
};

TEST_F(ObjectCreation, MinimalSessionObjectsReadBackTheirDefaults) {
    const auto before = files();
    // Defaults shared by the three classes. with() replaces an entry of the same type: the secret
    // key below turns CKA_PRIVATE from false to true, and the loop then meets only the true one.
    const Attributes common{
        {CKA_TOKEN, false},      {CKA_PRIVATE, false}, {CKA_MODIFIABLE, true},
        {CKA_DESTROYABLE, true}, {CKA_LABEL, ""},      {CKA_VENDOR_SHARED_BY_PIN_PAIRS, false},
    };
    expectAttributes(create(minimalData()), common.with({
                                                {CKA_APPLICATION, ""},
                                                {CKA_VALUE, ""},
                                                {CKA_OBJECT_ID, ""},
                                                {CKA_VENDOR_IN_STORAGE_AREA, false},
                                                {CKA_VENDOR_RECORD_KEY, Blob(8)},
                                            }));
    // The template holds only class, type and encoded value, so subject, issuer, serial number and
    // dates have to be taken from the encoding.
    expectAttributes(create(minimalCertificate()),
                     common.with({
                         {CKA_TRUSTED, false},
                         {CKA_CERTIFICATE_CATEGORY, 0},
                         {CKA_JAVA_MIDP_SECURITY_DOMAIN, 0},
                         {CKA_ID, ""},
                         {CKA_URL, ""},
                         {CKA_CHECK_VALUE, ""},
                         {CKA_HASH_OF_SUBJECT_PUBLIC_KEY, ""},
                         {CKA_VENDOR_IN_TRUSTED_AREA, false},
                         {CKA_VENDOR_CONTAINER_NAME, ""},
                         {CKA_SUBJECT, hex("30 0C 31 0A 30 08 06 03 55 04 03 0C 01 41")},
                         {CKA_ISSUER, hex("30 0C 31 0A 30 08 06 03 55 04 03 0C 01 41")},
                         {CKA_SERIAL_NUMBER, hex("02 01 05")},
                         {CKA_START_DATE, "20261226"},
                         {CKA_END_DATE, "20270105"},
                     }));
    expectAttributes(create(minimalSecretKey()), common.with({
                                                     {CKA_PRIVATE, true},
                                                     {CKA_SENSITIVE, true},
                                                     {CKA_EXTRACTABLE, false},
                                                     {CKA_LOCAL, false},
                                                     // Its value came from outside.
                                                     {CKA_ALWAYS_SENSITIVE, false},
                                                     {CKA_NEVER_EXTRACTABLE, false},
                                                     {CKA_ENCRYPT, true},
                                                     {CKA_DECRYPT, true},
                                                     {CKA_SIGN, true},
                                                     {CKA_VERIFY, true},
                                                     {CKA_DERIVE, true},
                                                     {CKA_WRAP, false},
                                                     {CKA_UNWRAP, false},
                                                     {CKA_WRAP_WITH_TRUSTED, false},
                                                     {CKA_ID, ""},
                                                     {CKA_START_DATE, ""},
                                                 }));
    // None of the three templates sets CKA_TOKEN, so creating the objects must leave the token's
    // files as they were.
    EXPECT_EQ(files(), before);
}

TEST_F(ObjectCreation, BadTemplatesGiveTheirCodeAndLeaveNothing) {
    constexpr CK_RV kIncomplete = CKR_TEMPLATE_INCOMPLETE;
    constexpr CK_RV kInconsistent = CKR_TEMPLATE_INCONSISTENT;
    // MinimalSessionObjectsReadBackTheirDefaults creates these three unchanged, so a row built on
    // one of them fails because of what it adds or removes.
    const Attributes data = minimalData();
    const Attributes certificate = minimalCertificate();
    const Attributes key = minimalSecretKey();
    const Attributes inArea{{CKA_TOKEN, true}, {CKA_VENDOR_IN_STORAGE_AREA, true}};
    const Attributes inTrustedArea = inArea.with({{CKA_VENDOR_IN_TRUSTED_AREA, true},
                                                  {CKA_VENDOR_SHARED_BY_PIN_PAIRS, true},
                                                  {CKA_MODIFIABLE, false}});
    // Used in two rows: as it stands it is inconsistent, and with the root certificate mark it
    // gets as far as CKR_USER_NOT_LOGGED_IN, which the login that the fixture starts with does not
    // prevent.
    const Attributes issued = certificate.with(inTrustedArea).with({{CKA_TRUSTED, true}});
    // One crl row changes only the case of the label, the other only drops the parent object, and
    // each alone makes the template inconsistent.
    const Attributes crl =
        data.with(inTrustedArea).with({{CKA_LABEL, "CRL"}, {CKA_VALUE, "v"}, {CKA_VENDOR_PARENT_OBJECT, 1}});
    // Each row pairs a template with the code it must give. Some rows fix the order of the checks:
    // CKA_TRUSTED alone gives CKR_USER_NOT_LOGGED_IN, but with CKA_MODIFIABLE true added the
    // template is inconsistent, so that is judged before the login. Others sit on an edge:
    // 20230229 has the form of a date, but February 2023 has 28 days, and hex("01 00") gives two
    // bytes for a CK_BBOOL, which is one. An empty template is a bad argument, while one that
    // merely lacks the class is incomplete.
    const std::pair<Attributes, CK_RV> cases[] = {
        {{}, CKR_ARGUMENTS_BAD},
        {{{CKA_LABEL, "no class"}}, kIncomplete},
        {{{CKA_CLASS, CKO_HW_FEATURE}}, kInconsistent},
        {{{CKA_CLASS, CKO_MECHANISM}}, CKR_ATTRIBUTE_VALUE_INVALID},
        {{{CKA_CLASS, CKO_DATA}, {CKA_LABEL, "a"}, {CKA_LABEL, "b"}}, kInconsistent},
        {data.with({{CKA_TOKEN, hex("01 00")}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {data.with({{CKA_COPYABLE, true}}), CKR_ATTRIBUTE_TYPE_INVALID},
        {data.with({{CKA_KEY_TYPE, CKK_RSA}}), kInconsistent},
        {data.with({{CKA_DESTROYABLE, false}}), kInconsistent},
        {data.with({{CKA_VENDOR_SHARED_BY_PIN_PAIRS, true}}), kInconsistent},
        {data.with({{CKA_VENDOR_AUTHENTICATOR_ID, 2}}), CKR_ARGUMENTS_BAD},
        {data.with({{CKA_VENDOR_AUTHENTICATOR_ID, 5}}), CKR_USER_NOT_LOGGED_IN},
        {data.with(inArea), kIncomplete},
        {crl.with({{CKA_LABEL, "crl"}}), kInconsistent},
        {crl.without(CKA_VENDOR_PARENT_OBJECT), kInconsistent},
        {certificate.without(CKA_CERTIFICATE_TYPE), kIncomplete},
        {certificate.without(CKA_VALUE), kIncomplete},
        {certificate.with({{CKA_VALUE, ""}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {certificate.with({{CKA_START_DATE, "20230229"}}), CKR_ATTRIBUTE_VALUE_INVALID},
        {certificate.with({{CKA_TRUSTED, true}}), CKR_USER_NOT_LOGGED_IN},
        {certificate.with({{CKA_TRUSTED, true}, {CKA_MODIFIABLE, true}}), kInconsistent},
        {certificate.with(inArea).with({{CKA_PRIVATE, true}}), kInconsistent},
        {certificate.with({{CKA_VENDOR_CHECK_DATA, Blob(32)}, {CKA_TOKEN, false}}), kInconsistent},
        {issued, kInconsistent},
        {issued.with({{CKA_VENDOR_ROOT_CERTIFICATE, true}}), CKR_USER_NOT_LOGGED_IN},
        {key.without(CKA_KEY_TYPE), kIncomplete},
        {key.with({{CKA_LOCAL, false}}), kInconsistent},
        {key.with({{CKA_NEVER_EXTRACTABLE, true}}), kInconsistent},
        {key.with({{CKA_TOKEN, true}, {CKA_EXTRACTABLE, true}}), kInconsistent},
        {key.with({{CKA_KEY_TYPE, CKK_MAGMA}, {CKA_GOST28147_PARAMS, ""}}), kInconsistent},
        {{{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}}, kInconsistent},
        {{{CKA_CLASS, CKO_PUBLIC_KEY},
          {CKA_KEY_TYPE, CKK_GOSTR3410_512},
          {CKA_GOSTR3411_PARAMS, hex("06 08 2A 85 03 07 01 01 02 02")}},
         kInconsistent},
        {{{CKA_CLASS, CKO_VENDOR_AUTHENTICATOR}}, kInconsistent},
        {{{CKA_CLASS, CKO_VENDOR_PROTOCOL_CONTEXT}}, kInconsistent},
    };
    const auto before = files();
    // The loop variable is a reference into the array, so the pointer difference is the row's
    // index from 0; a copy would have an unrelated address.
    for (const auto& row : cases) EXPECT_EQ(tryCreate(row.first), row.second) << "case " << &row - cases;
    // Looked at once, after all rows: an object left by a row whose code was right would still
    // show here or among the files.
    EXPECT_THAT(find(), IsEmpty());
    EXPECT_EQ(files(), before);
}

TEST_F(ObjectCreation, AReadOnlySessionWritesNothingToTheToken) {
    // Stored while the fixture's session may still write; the read-only session opened next could
    // not create it.
    const CK_OBJECT_HANDLE stored = create(minimalData().with({{CKA_TOKEN, true}}));
    const auto before = files();
    openSession(0);
    EXPECT_EQ(tryCreate(minimalData().with({{CKA_TOKEN, true}})), CKR_SESSION_READ_ONLY);
    // Check data makes a certificate a token object without CKA_TOKEN.
    EXPECT_EQ(tryCreate(minimalCertificate().with({{CKA_VENDOR_CHECK_DATA, Blob(32)}})),
              CKR_SESSION_READ_ONLY);
    // The template keeps only a pointer to this buffer, so it has to live until the call below.
    CK_BYTE record[124] = {};
    // CKA_TOKEN is false here, yet the refusal is the one for writing: an authenticator is kept on
    // the token even then.
    const Attributes authenticator{
        {CKA_CLASS, CKO_VENDOR_AUTHENTICATOR},
        {CKA_TOKEN, false},
        {CKA_VENDOR_AUTHENTICATOR_TYPE, 1},
        {CKA_VENDOR_AUTHENTICATOR_CAPACITY, 1},
        {CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT, 3},
        {CKA_VENDOR_AUTHENTICATOR_RECORDS, Value::of(CK_VENDOR_BUFFER{record, sizeof record})},
    };
    EXPECT_EQ(tryCreate(authenticator), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(trySet(stored, {{CKA_LABEL, "new"}}), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(tryDestroy(stored), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(files(), before);
    // The restriction concerns the token alone: a session object can still be created and changed
    // here.
    EXPECT_OK(trySet(create(minimalData()), {{CKA_LABEL, "new"}}));
}

TEST_F(ObjectCreation, ALightTokenKeepsNoKeys) {
    useToken("mora");
    // The template does not set CKA_TOKEN, so the key is refused even as a session object, while
    // the certificate after it is accepted.
    EXPECT_EQ(tryCreate(minimalSecretKey()), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_OK(tryCreate(minimalCertificate()));
}

TEST_F(ObjectCreation, AnObjectMayForbidItsDestruction) {
    const CK_OBJECT_HANDLE lasting = create(minimalCertificate().with({{CKA_DESTROYABLE, false}}));
    const CK_OBJECT_HANDLE passing = create(minimalData());
    EXPECT_EQ(tryDestroy(lasting), CKR_ACTION_PROHIBITED);
    EXPECT_OK(tryDestroy(passing));
    // Once destroyed, the handle names nothing, which gives another code than an object that
    // prohibits the action.
    EXPECT_EQ(tryDestroy(passing), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_THAT(find(), ElementsAre(lasting));
}

TEST_F(ObjectCreation, ACertificateMayGiveAUrlInPlaceOfItsValue) {
    const CK_OBJECT_HANDLE linked =
        create(minimalCertificate().with({{CKA_VALUE, ""}, {CKA_URL, "http://ca.example/1.cer"}}));
    EXPECT_EQ(attribute(linked, CKA_URL).text(), "http://ca.example/1.cer");
    // An empty value is accepted only together with a URL that is not empty.
    EXPECT_EQ(tryCreate(minimalCertificate().with({{CKA_VALUE, ""}, {CKA_URL, ""}})),
              CKR_ATTRIBUTE_VALUE_INVALID);
}

TEST_F(ObjectCreation, AnAuthenticatorNeedsSomeoneLoggedIn) {
    // The fixture starts logged in, so that login has to be ended first.
    mustSucceed(p11->C_Logout(session));
    CK_BYTE record[124] = {};
    const auto before = files();
    // With nobody logged in the code is CKR_USER_TYPE_INVALID, not the CKR_USER_NOT_LOGGED_IN that
    // other templates give.
    EXPECT_EQ(tryCreate({
                  {CKA_CLASS, CKO_VENDOR_AUTHENTICATOR},
                  {CKA_VENDOR_AUTHENTICATOR_TYPE, 1},
                  {CKA_VENDOR_AUTHENTICATOR_CAPACITY, 1},
                  {CKA_VENDOR_AUTHENTICATOR_RETRY_LIMIT, 3},
                  {CKA_VENDOR_AUTHENTICATOR_RECORDS, Value::of(CK_VENDOR_BUFFER{record, sizeof record})},
              }),
              CKR_USER_TYPE_INVALID);
    EXPECT_EQ(files(), before);
}

TEST_F(ObjectCreation, ANewObjectReplacesTheLoadedOneWhosePlaceItTook) {
    const Attributes onToken = minimalData().with({{CKA_TOKEN, true}});
    // The object is now loaded in the fixture's module; the second module then destroys it on the
    // token, behind the first one's back.
    create(onToken);
    {
        // The block ends this client before the fixture's own creates again.
        Client other{secondModule()};
        other.reconnect();
        other.destroy(other.findOne(onToken));
    }
    // An entry kept for the destroyed object would appear in find() next to the successor.
    const CK_OBJECT_HANDLE successor = create(onToken);
    EXPECT_THAT(find(), ElementsAre(successor));
}

}  // namespace
}  // namespace quorlet::test
