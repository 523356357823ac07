/*
 * Checks the certificate requests that the module builds from lists of names and values. Most
 * tests look for an expected piece of the encoding and want it exactly once, so that a value that
 * is missing or doubled is noticed. The main table pairs texts with a result code and, where the
 * call succeeds, such a piece; many of its rows are texts that must not be able to reach a file or
 * the environment. The other tests deal with the key's dates, the RSA algorithm identifier, and
 * handles and arrays that do not fit.
 */
#include "module/pki/pki_calls.h"

namespace quorlet::test {
namespace {

class CertificateRequest : public UserTest {
protected:
    void start() override {
        // The base class has to start first, because generating the pair needs its session.
        UserTest::start();
        // The ID ties the two halves together: a request that names just the public key finds its
        // private key, while one for a public key with another ID does not.
        keys = generatePair(*this, gostPair().with({{CKA_ID, "id"}}));
    }

    KeyPair keys;
};

// This and the two helpers below fill one list and leave the others empty, so a row tests one kind
// of text.
RequestTexts subject(Texts texts) {
    return {.subject = std::move(texts)};
}
RequestTexts attributes(Texts texts) {
    return {.attributes = std::move(texts)};
}
RequestTexts extensions(Texts texts) {
    return {.extensions = std::move(texts)};
}

std::string describe(const RequestTexts& texts) {
    // Cut to 300 characters, because some values in the table are over a thousand long.
    return testing::PrintToString(std::tie(texts.subject, texts.attributes, texts.extensions)).substr(0, 300);
}

struct TextCase {
    RequestTexts texts;
    CK_RV rv;
    // Null leaves the bytes unchecked, as in the rows where the call is refused and there is no
    // request to search.
    const char* der = nullptr;  // a piece of the request
};

TEST_F(CertificateRequest, TextBecomesTheseBytesOrIsRefused) {
    // A valid beginning shared by the rows on proxyCertInfo. The last row accepts it with a policy
    // given as text, so the refused ones fail for the rest of their value.
    const std::string proxy = "language:id-ppl-anyLanguage,";
    // A known prefix picks the type of a value, and an unknown one stays part of the text, so
    // "x:y" is kept whole. The prefix can also lift a limit: "RUS" is too long for C, but
    // "PRINTABLE:RUS" passes. Limits are tested on both sides, such as 255 and 256 characters for
    // emailAddress. Values for one attribute are gathered and sorted: 1.2.4 with b, then 1.2.3,
    // then 1.2.4 with a gives 1.2.3 first, followed by a single 1.2.4 holding a and b.
    const TextCase cases[] = {
        {{}, CKR_OK, "02 01 00  30 00  30"},
        {subject({"CN", "Ян", "2.5.4.6", "RU"}), CKR_OK,
         "30 1C  31 0D 30 0B 06 03 550403 0C 04 D0AF D0BD  31 0B 30 09 06 03 550406 13 02 5255"},
        {subject({"INNLE", "7701234567"}), CKR_OK, "06 05 2A85036404 12 0A 37373031323334353637"},
        {subject({"INNLE", "770123456"}), CKR_ARGUMENTS_BAD},
        {subject({"INNLE", "770123456x"}), CKR_ARGUMENTS_BAD},
        {subject({"OGRNIP", "123456789012345"}), CKR_OK, "06 05 2A85036405 12 0F 3132"},
        {subject({"CN", "printable:Ab"}), CKR_OK, "550403 13 02 4162"},
        {subject({"CN", "x:y"}), CKR_OK, "550403 0C 03 783A79"},
        {subject({"CN", ":y"}), CKR_OK, "550403 0C 02 3A79"},
        {subject({"C", "RUS"}), CKR_ARGUMENTS_BAD},
        {subject({"C", "PRINTABLE:RUS"}), CKR_OK, "550406 13 03 525553"},
        {subject({"CN", std::string(1024, 'a')}), CKR_OK, "550403 0C 82 0400 61"},
        {subject({"OU", std::string(1025, 'a')}), CKR_ARGUMENTS_BAD},
        {subject({"emailAddress", std::string(255, 'a')}), CKR_OK, "0901 16 81 FF 61"},
        {subject({"emailAddress", std::string(256, 'a')}), CKR_ARGUMENTS_BAD},
        {subject({"emailAddress", "я@a"}), CKR_ARGUMENTS_BAD},
        {subject({"CN", "\xD0"}), CKR_ARGUMENTS_BAD},
        {subject({"unheardOf", "a"}), CKR_ARGUMENTS_BAD},
        {subject({"L", "OID:1.2.3"}), CKR_ARGUMENTS_BAD},
        {subject({"L", "object:1.2.3"}), CKR_ARGUMENTS_BAD},
        {subject({"CN", "BOOL:TRUE"}), CKR_ARGUMENTS_BAD},
        {subject({"CN", "Boolean:TRUE"}), CKR_ARGUMENTS_BAD},
        {subject({"CN", "SEQ:abc"}), CKR_ARGUMENTS_BAD},
        {subject({"CN", "a", "O"}), CKR_ARGUMENTS_BAD},

        {attributes({"1.2.4", "b", "1.2.3", "Я", "1.2.4", "a"}), CKR_OK,
         "A0 1A  30 0A 06 02 2A03 31 04 0C02D0AF  30 0C 06 02 2A04 31 06 0C0161 0C0162"},
        {attributes({"challengePassword", "a", "1.2.840.113549.1.9.7", "b"}), CKR_FUNCTION_FAILED},
        {attributes({"1.2.3", "INT:-2", "1.2.3", "NULL", "1.2.3", "ASN1:OID:1.2.5"}), CKR_OK,
         "2A03 31 09 0201FE 0500 06022A05"},
        {attributes({"1.2.3", "NULL"}), CKR_OK, "2A03 31 02 0500"},
        {attributes({"1.2.3", "BOOL:FALSE", "1.2.3", "BOOL:TRUE"}), CKR_OK, "2A03 31 06 010100 0101FF"},
        {attributes({"1.2.3", "SEQ:s\n[s]\na=UTF8:x\nb=SET:t\n[t]\nc=INT:1"}), CKR_OK,
         "2A03 31 0A 30 08 0C0178 31 03 020101"},
        {attributes({"1.2.3", "SEQUENCE:missing"}), CKR_ARGUMENTS_BAD},
        {attributes({"1.2.3", "INT:x"}), CKR_ARGUMENTS_BAD},
        {attributes({"1.2.3", "ASN1:IMP:0U,INT:1"}), CKR_FUNCTION_FAILED},
        {attributes({"1.2.3", "ASN1:IMP:4097U,IA5:abc"}), CKR_FUNCTION_FAILED},
        {attributes({"unheardOf", "a"}), CKR_FUNCTION_FAILED},

        {extensions({"2.5.29.19", "critical,CA:FALSE", "X509v3 Key Usage", "digitalSignature"}), CKR_OK,
         "090E 31 1D 30 1B  30 0C 06 03 551D13 0101FF 04 02 3000  30 0B 06 03 551D0F 04 04 03020780"},
        {extensions({"1.2.643.100.111", "ASN1:UTF8String:Я"}), CKR_OK, "2A8503646F 04 04 0C02D0AF"},
        {extensions({"subjectSignTool", "ASN1:FORMAT:UTF8,UTF8String:Я"}), CKR_OK, "646F 04 04 0C02D0AF"},
        {extensions({"subjectSignTool", "word"}), CKR_ARGUMENTS_BAD},
        {extensions({"subjectAltName", "@n\r\n[n]\r\nDNS=a\\\r\nb\r\n"}), CKR_OK,
         "551D11 04 06 30 04 82 02 6162"},
        {extensions({"2.5.29.16", "DER:3000"}), CKR_OK, "551D10 04 02 3000"},
        {extensions({"keyUsage", "flying"}), CKR_FUNCTION_FAILED},
        {extensions({"keyUsage", "keyCertSign\n[unclosed"}), CKR_ARGUMENTS_BAD},

        // The text reaches neither the environment nor a file...
        {extensions({"nsComment", "$ENV::PATH"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "'#'\\\\${ENV::PATH}"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "$(E\\\nNV::PATH)"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\n[ E\\NV ]\nb=$PATH"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\nENV::b=$PATH"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment=$ENV::PATH\nnsBaseUrl", "a"}), CKR_ARGUMENTS_BAD},
        {extensions({".include", "missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\n\t.inc\\\r\nlude missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\nx\\=y::.includes=missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", std::string(499, 'a') + "\r.include missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\n.pragma dollarid:on"}), CKR_ARGUMENTS_BAD},
        {attributes({"1.2.3", "SEQUENCE:s\n[s]\na=UTF8:$ENV::PATH"}), CKR_ARGUMENTS_BAD},
        {extensions({"proxyCertInfo", proxy + "policy:file:missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"proxyCertInfo", "critical,\\npolicy : fi'l'e:missing," + proxy + "pathlen:1"}),
         CKR_ARGUMENTS_BAD},
        {extensions({"1.3.6.1.5.5.7.1.14", proxy + "@p\n[p]\nf=file\npolicy=$f:missing"}), CKR_ARGUMENTS_BAD},
        {extensions({"nsComment", "a\nproxyCertInfo=" + proxy + "policy:file:missing"}), CKR_ARGUMENTS_BAD},
        // ...but what only looks as if it did stays.
        {extensions({"nsComment", "\\$ENV::A '$ENV::B' # $ENV::C"}), CKR_OK,
         "16 0F 24454E563A3A41 20 24454E563A3A42"},
        {extensions({"nsComment", "a\n[ENVELOPE]\nv=b\n[req_extensions]\nnsComment=$ENVELOPE::v"}), CKR_OK,
         "04 03 160162"},
        {extensions({"subjectAltName", "DNS:a.include.b,URI:file:c"}), CKR_OK, "86 06 66696C653A63"},
        {extensions({"proxyCertInfo", proxy + "policy:text:file:"}), CKR_OK, "04 05 66696C653A"},
    };
    for (const TextCase& row : cases) {
        SCOPED_TRACE(describe(row.texts));
        Blob request;
        // When the call is refused the request stays empty, and the helper also checks that no
        // buffer was handed out.
        EXPECT_EQ(tryCreateCsr(*this, keys, row.texts, &request), row.rv);
        if (row.der != nullptr) {
            // Exactly one match is wanted, so an expected piece has to be long enough not to turn
            // up by chance in the key or the signature.
            EXPECT_EQ(occurrences(request, hex(row.der)), 1U) << toHex(request);
        }
    }
}

// OpenSSL reads lines in pieces of about 510 bytes, and some versions have lost a backslash between two.
TEST_F(CertificateRequest, NoLengthOfLineTurnsAnEscapedDollarIntoAVariable) {
    // The ten lengths move the backslash one place at a time across the point where two pieces
    // meet.
    for (std::size_t padding = 495; padding < 505; ++padding) {
        const Blob request =
            createCsr(*this, keys, extensions({"nsComment", std::string(padding, 'a') + "\\$ENV::PATH"}));
        // The dollar must arrive as plain text right behind the padding, with the backslash gone
        // and no variable looked up.
        EXPECT_EQ(occurrences(request, blob("a$ENV::PATH")), 1U) << padding;
    }
}

TEST_F(CertificateRequest, TheKeysDatesBecomeItsFirstExtension) {
    // With an end date alone, the extension holds just the end. The day is written out as a full
    // time at midnight, so 20301231 becomes 20301231000000Z.
    const KeyPair ending = generatePair(*this, gostPair().withPrivate({{CKA_END_DATE, "20301231"}}));
    EXPECT_EQ(occurrences(createCsr(*this, ending),
                          hex("551D10 04 13 30 11 81 0F 3230333031323331 303030303030 5A")),
              1U);

    const KeyPair bounded = generatePair(
        *this, gostPair().withPrivate({{CKA_START_DATE, "20200102"}, {CKA_END_DATE, "20301231"}}));
    // The piece runs on into the caller's own 1.2.3, which proves that the extension made from the
    // dates stands in front of it.
    EXPECT_EQ(occurrences(createCsr(*this, bounded, extensions({"1.2.3", "DER:00"})),
                          hex("551D10 04 24 30 22  80 0F 3230323030313032 303030303030 5A"
                              "81 0F 3230333031323331 303030303030 5A  30 07 06 02 2A03")),
              1U);
    // The same extension by number, short name and long name. The caller may not add it under any
    // of the three when the key's dates already supply it, though the table above accepts it for a
    // key without dates.
    for (const char* name : {"2.5.29.16", "privateKeyUsagePeriod", "X509v3 Private Key Usage Period"}) {
        EXPECT_EQ(tryCreateCsr(*this, ending, extensions({name, "DER:3000"})), CKR_ARGUMENTS_BAD) << name;
    }
    // A key without dates gets no such extension.
    EXPECT_EQ(occurrences(createCsr(*this, keys), hex("06 03 551D10")), 0U);
}

TEST_F(CertificateRequest, AnRsaRequestNamesSha1ByItsOldIdentifier) {
    const Blob request = createCsr(*this, generatePair(*this, rsaPair()));
    // The expected bytes reach into the header of the signature, so they hold just for the key
    // size that rsaPair() gives by default.
    EXPECT_EQ(occurrences(request, hex("A0 00  30 09 06 05 2B0E03021D 05 00  03 81 81 00")), 1U);
}

TEST_F(CertificateRequest, RefusesKeysAndArraysThatDoNotFit) {
    const KeyPair elliptic = generatePair(*this, ecPair());
    const KeyPair notForSigning = generatePair(*this, gostPair().withPrivate({{CKA_SIGN, false}}));
    // Has the same key value as the fixture's public key but another ID. Alone it finds no private
    // key, yet it is accepted when the matching private key is named, so the ID serves for the
    // search and not as a condition.
    const auto orphan = create(
        gostPublicKey(oids::kCryptoProA, oids::kStreebog256, attribute(keys.publicKey, CKA_VALUE).bytes())
            .with({{CKA_ID, "other"}}));
    // The handles are the public key, then the private one. With the second left out, the module
    // has to find it by itself.
    const std::pair<KeyPair, CK_RV> cases[] = {
        {{keys.publicKey}, CKR_OK},
        {{orphan, keys.privateKey}, CKR_OK},
        {{orphan}, CKR_KEY_HANDLE_INVALID},
        {{CK_INVALID_HANDLE, keys.privateKey}, CKR_KEY_HANDLE_INVALID},
        {{create(certificateObject(blob("x")))}, CKR_KEY_HANDLE_INVALID},
        {{keys.privateKey}, CKR_KEY_TYPE_INCONSISTENT},
        {{keys.publicKey, keys.publicKey}, CKR_KEY_TYPE_INCONSISTENT},
        {elliptic, CKR_KEY_TYPE_INCONSISTENT},
        {notForSigning, CKR_KEY_FUNCTION_NOT_PERMITTED},
        {{keys.publicKey, generatePair(*this, rsaPair()).privateKey}, CKR_FUNCTION_FAILED},
    };
    // Prints the index of the row that fails.
    for (const auto& row : cases) EXPECT_EQ(tryCreateCsr(*this, row.first), row.second) << &row - cases;

    CK_CHAR* strings[] = {in("CN"), nullptr};
    CK_BYTE* out = nullptr;
    CK_ULONG size = 0;
    // A null among the strings, an array with a count of zero, and a count without an array. The
    // public key alone makes a good request, as the first row above shows, so the array is what
    // gets refused.
    const std::pair<CK_CHAR**, CK_ULONG> arrays[] = {{strings, 2}, {strings, 0}, {nullptr, 2}};
    for (const auto& [array, count] : arrays) {
        EXPECT_EQ(vendor->C_EX_CreateCSR(session, keys.publicKey, nullptr, 0, &out, &size, 0, nullptr, 0,
                                         array, count),
                  CKR_ARGUMENTS_BAD);
    }
    // Comes last because the earlier calls need the login. The call repeated here is the one that
    // succeeded in the first row.
    logout();
    EXPECT_EQ(tryCreateCsr(*this, {keys.publicKey}), CKR_USER_NOT_LOGGED_IN);
}

}  // namespace
}  // namespace quorlet::test
