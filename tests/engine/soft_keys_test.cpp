// GOST keys in software: their encodings, signatures, agreement and key transport.

#include <openssl/cms.h>

#include "engine/fixture.h"
#include "engine/orig/gost_encoding.h"
#include "qv_crypt/vectors.h"

namespace quorlet::test::evp {
namespace {

using gost::forEachVector;
using gost::Vector;
using BioPtr = Owner<BIO, BIO_free>;

constexpr char kGost2001[] = "1.2.643.2.2.19";
constexpr char kGost256[] = "1.2.643.7.1.1.1.1";
constexpr char kGost512[] = "1.2.643.7.1.1.1.2";
constexpr char kGost94Digest[] = "1.2.643.2.2.30.1";
constexpr char kStreebog256[] = "1.2.643.7.1.1.2.2";
// This and kTc26B name the same curve, which is why kPoint can be used with both. They differ in
// whether a digest must be named beside them.
constexpr char kCryptoProA[] = "1.2.643.2.2.35.1";
constexpr char kTc26B[] = "1.2.643.7.1.2.1.1.2";

// On CryptoPro A, from RFC 4491.
const Blob kPoint =
    hex("8495687560021a407508cd138c31892cfde505037a435cf46d2b0fe74f327e57"
        "8febcc16b9958803d09a7c85ae0fe48deaa6bb7e56c7cbb0df0f66bccaea1a60");
const Blob kSessionKey = countingBytes(32, 0x80);

using EngineSoftKeys = WithEngine<>;

// Adds the outer SEQUENCE that publicKeyFields leaves out.
Blob publicKeyInfo(const char* algorithm, std::initializer_list<Blob> parameters,
                   const Blob& point = kPoint) {
    return der(0x30, {publicKeyFields(algorithm, parameters, point)});
}

PkeyPtr newKey(int type = NID_id_GostR3410_2012_256, const char* curve = "B") {
    return generate(type, {{"paramset", curve}});
}

// The memory still belongs to the BIO, so the result is a copy.
Blob contentOf(BIO* memory) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    return {data, data + size};
}

// Two digits make a byte: a size of 8 gives sixteen sevens, which is eight bytes of 0x77.
std::string hexOfSize(std::size_t bytes) {
    return std::string(2 * bytes, '7');
}

TEST_F(EngineSoftKeys, VerifyTheKnownSignatures) {
    // The CryptoPro curves A, B and C appear here under their TC26 identifiers, where they are B,
    // C and D. With those, the key's parameters need no digest.
    const std::map<std::string, const char*> curves = {
        {"tc26-256-a", "1.2.643.7.1.2.1.1.1"},  {"cryptopro-a", kTc26B},
        {"cryptopro-b", "1.2.643.7.1.2.1.1.3"}, {"cryptopro-c", "1.2.643.7.1.2.1.1.4"},
        {"tc26-512-a", "1.2.643.7.1.2.1.2.1"},  {"tc26-512-b", "1.2.643.7.1.2.1.2.2"},
        {"tc26-512-c", "1.2.643.7.1.2.1.2.3"}};
    forEachVector("signature", [&](const Vector& vector) {
        const Blob point = vector.bytes("public_key");
        // A 64-byte point is two 32-byte coordinates, so it belongs to a 256-bit key; the longer
        // ones are 512-bit.
        const auto key = readPublicKey(publicKeyInfo(point.size() == 64 ? kGost256 : kGost512,
                                                     {oid(curves.at(vector.text("curve")))}, point));
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(verify(key.get(), vector.bytes("digest"), vector.bytes("signature")),
                  static_cast<int>(vector.number("valid")));
        // A signature that does not match is an answer, not an error, so it must leave the queue
        // empty too.
        EXPECT_THAT(takeReasons(), testing::IsEmpty());
    });
}

TEST_F(EngineSoftKeys, AreMadeOnTheNamedCurveAndSign) {
    // The names cover a short one in lower case, short ones in upper case and a dotted identifier.
    // `curve` is the identifier that the encoded public key must then contain.
    const struct {
        int type;
        const char* name;
        const char* curve;
        int digest;
    } cases[] = {
        {NID_id_GostR3410_2001, "xb", "1.2.643.2.2.36.1", NID_id_GostR3411_94},
        {NID_id_GostR3410_2012_256, "D", "1.2.643.7.1.2.1.1.4", NID_id_GostR3411_2012_256},
        {NID_id_GostR3410_2012_256, "1.2.643.2.2.35.2", "1.2.643.2.2.35.2", NID_id_GostR3411_2012_256},
        {NID_id_GostR3410_2012_512, "C", "1.2.643.7.1.2.1.2.3", NID_id_GostR3411_2012_512},
    };
    for (const auto& [type, name, curve, digestNid] : cases) {
        SCOPED_TRACE(name);
        const auto key = newKey(type, name);
        const Blob encoded = writePublicKey(key.get());
        EXPECT_FALSE(std::ranges::search(encoded, oid(curve)).empty());
        int nid = 0;
        // By OpenSSL's convention 2 means that the digest is mandatory, where 1 would be a
        // recommendation.
        EXPECT_EQ(EVP_PKEY_get_default_digest_nid(key.get(), &nid), 2);
        EXPECT_EQ(nid, digestNid);

        const auto publicKey = readPublicKey(encoded);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), publicKey.get()), 1);
        // A second key on the same curve must differ, which shows that the comparison looks at the
        // point and not just at the parameters.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), newKey(type, name).get()), 0);
        // The digest is as long as the key's size: 256 bits give 32 bytes, 512 give 64.
        const Blob digest = countingBytes(EVP_PKEY_get_bits(key.get()) / 8);
        EXPECT_EQ(verify(publicKey.get(), digest, sign(key.get(), digest).value()), 1);
        // A key read from its public encoding has no private number to sign with.
        EXPECT_EQ(sign(publicKey.get(), digest), std::nullopt);
    }
}

TEST_F(EngineSoftKeys, RefuseSettingsThatAreNotTheirs) {
    // "D" is a good name for a 2012 key of 256 bits but not for a 2001 key. This refusal leaves no
    // reason, unlike the next one, where the full name belongs to a 512-bit curve.
    EXPECT_EQ(newKey(NID_id_GostR3410_2001, "D"), nullptr);
    EXPECT_THAT(takeReasons(), testing::IsEmpty());
    EXPECT_EQ(newKey(NID_id_GostR3410_2012_256, "id-tc26-gost-3410-2012-512-paramSetA"), nullptr);
    EXPECT_REASON("invalid paramset");
    EXPECT_EQ(generate(NID_id_GostR3410_2012_512, {}), nullptr);
    EXPECT_REASON("no parameters set");
    EXPECT_EQ(sign(newKey().get(), Blob(32), {{"digest", "md_gost94"}}), std::nullopt);
    EXPECT_REASON("invalid digest type");
}

TEST_F(EngineSoftKeys, NameTheDigestOnlyWhereTheCurveHasIt) {
    // A 2001 key names its digest, a 2012 key on a CryptoPro identifier names Streebog, and one on
    // a TC26 identifier names none. Writing each key back must give the same bytes, so the form
    // has to survive reading.
    for (const Blob& good : {publicKeyInfo(kGost2001, {oid(kCryptoProA), oid(kGost94Digest)}),
                             publicKeyInfo(kGost256, {oid(kCryptoProA), oid(kStreebog256)}),
                             publicKeyInfo(kGost256, {oid(kTc26B)})}) {
        const auto key = readPublicKey(good);
        ASSERT_NE(key, nullptr) << toHex(good);
        EXPECT_EQ(writePublicKey(key.get()), good);
    }
    Blob offTheCurve = kPoint;
    // Coordinates are little-endian, so this changes the lowest bit of x: its first byte goes from
    // 0x84 to 0x85.
    offTheCurve[0] ^= 1;
    // In order: the digest missing, the wrong digest, a digest where none belongs, the identifier
    // of P-256, a point off the curve, and a point one byte short.
    for (const Blob& bad : {publicKeyInfo(kGost2001, {oid(kCryptoProA)}),
                            publicKeyInfo(kGost2001, {oid(kCryptoProA), oid(kStreebog256)}),
                            publicKeyInfo(kGost256, {oid(kTc26B), oid(kStreebog256)}),
                            publicKeyInfo(kGost256, {oid("1.2.840.10045.3.1.7")}),
                            publicKeyInfo(kGost256, {oid(kTc26B)}, offTheCurve),
                            publicKeyInfo(kGost256, {oid(kTc26B)}, Blob(63))}) {
        EXPECT_EQ(readPublicKey(bad), nullptr) << toHex(bad);
    }
}

TEST_F(EngineSoftKeys, ParametersOf2001AreTheCurvesIdentifier) {
    // The parameters are the bare OBJECT IDENTIFIER, with no SEQUENCE around it and no digest.
    const Blob curve = oid(kCryptoProA);
    const std::uint8_t* next = curve.data();
    const PkeyPtr parameters{
        d2i_KeyParams(NID_id_GostR3410_2001, nullptr, &next, static_cast<long>(curve.size()))};
    ASSERT_NE(parameters, nullptr);
    const auto key = newKey(NID_id_GostR3410_2001, "A");
    EXPECT_EQ(EVP_PKEY_parameters_eq(parameters.get(), key.get()), 1);
    // XA is the same curve as A in its numbers, yet the comparison goes by the identifier and
    // finds them different.
    EXPECT_EQ(EVP_PKEY_parameters_eq(parameters.get(), newKey(NID_id_GostR3410_2001, "XA").get()), 0);

    // An empty key takes its type from the source along with the parameters. Writing it out then
    // shows that the identifier was really copied.
    const PkeyPtr copy{EVP_PKEY_new()};
    ASSERT_EQ(EVP_PKEY_copy_parameters(copy.get(), key.get()), 1);
    const BioPtr out{BIO_new(BIO_s_mem())};
    i2d_KeyParams_bio(out.get(), copy.get());
    EXPECT_EQ(contentOf(out.get()), curve);
}

TEST_F(EngineSoftKeys, PrintTheirNumbersAndCurve) {
    const BioPtr out{BIO_new(BIO_s_mem())};
    const auto key = readPublicKey(publicKeyInfo(kGost2001, {oid(kCryptoProA), oid(kGost94Digest)}));
    // The key has just its public part, so asking for the private print gives "undefined" instead
    // of a failure. The numbers are printed with the highest byte first: kPoint starts with 84 95
    // 68 75, and X ends with 75689584.
    ASSERT_EQ(EVP_PKEY_print_private(out.get(), key.get(), 1, nullptr), 1);
    EXPECT_EQ(Value{contentOf(out.get())}.text(),
              " Private key: <undefined>\n"
              " Public key:\n"
              "    X:577E324FE70F2B6DF45C437A0305E5FD2C89318C13CD0875401A026075689584\n"
              "    Y:601AEACABC660FDFB0CBC7567EBBA6EA8DE40FAE857C9AD0038895B916CCEB8F\n"
              " Parameter set: id-GostR3410-2001-CryptoPro-A-ParamSet\n");
}

// The engine can put a private key into PKCS #8, but it refuses to make a key out of one.
TEST_F(EngineSoftKeys, WriteAPrivateKeyButTakeNone) {
    const Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info{EVP_PKEY2PKCS8(newKey().get())};
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(PkeyPtr{EVP_PKCS82PKEY(info.get())}, nullptr);
    EXPECT_REASON("function_not_permitted");
}

TEST_F(EngineSoftKeys, KnowEveryFormOfAPrivateNumber) {
    // A 32-byte number with its lowest byte first: 7 is 07 followed by 31 zero bytes.
    const auto number = [](std::uint8_t value) { return join({{value}, Blob(31)}); };
    // An order this small lets the results be checked by hand.
    const auto order = engine::fromBigEndian(Blob{101});
    // A number followed by two masks, which are multiplied back in: 7 * 5 * 3 is 105, and modulo
    // 101 that leaves 4.
    const Blob masked = join({number(7), number(5), number(3)});
    // The forms are a bare number, a masked one, a SEQUENCE of the masked number and the public
    // point, an OCTET STRING and an INTEGER. The INTEGER has its highest byte first, so 01 07 is
    // 263, and it comes back unreduced although the order is 101.
    const std::pair<Blob, BN_ULONG> cases[] = {
        {number(7), 7},
        {masked, 7 * 5 * 3 % 101},
        {der(0x30, {der(0x04, {masked}), der(0x04, {kPoint})}), 7 * 5 * 3 % 101},
        {der(0x04, {number(7)}), 7},
        {hex("02 02 01 07"), 0x107},
    };
    for (const auto& [bytes, value] : cases) {
        EXPECT_EQ(BN_get_word(engine::decodePrivateScalar(bytes, 32, order.get()).get()), value)
            << toHex(bytes);
    }
    // Nothing at all, a tag that is not among the known forms, and an OCTET STRING one byte short
    // of the 32 asked for.
    for (const Blob& bad : {Blob{}, der(0x05, {number(7)}), der(0x04, {Blob(31)})}) {
        EXPECT_THROW(engine::decodePrivateScalar(bad, 32, order.get()), engine::Failure) << toHex(bad);
    }
}

TEST_F(EngineSoftKeys, AgreeOnlyWithAUkmOfTheRightSize) {
    const auto a = newKey();
    const auto b = newKey();
    // A `secret` of 0 marks a refusal. For gost89 a UKM of 8 bytes is accepted, but 16 or none are
    // not. For magma 24 is accepted, while 16 and 33 are refused.
    const struct {
        const char* cipher;
        std::size_t ukm;
        std::size_t secret;
    } cases[] = {{"gost89", 8, 32}, {"gost89", 16, 0}, {"gost89", 0, 0},      {"magma", 24, 64},
                 {"magma", 16, 0},  {"magma", 33, 0},  {"kuznyechik", 32, 64}};
    for (const auto& [cipher, ukm, secret] : cases) {
        Options options = {{"cipher", cipher}};
        if (ukm != 0) options.emplace_back("ukmhex", hexOfSize(ukm));
        const auto shared = derive(a.get(), b.get(), options);
        EXPECT_EQ(shared.value_or(Blob{}).size(), secret) << cipher << ukm;
        // Either side must reach the same secret, and where the UKM is refused both must give
        // nothing.
        EXPECT_EQ(derive(b.get(), a.get(), options), shared);
        if (secret != 0) continue;
        EXPECT_REASON("wrong_ukm_len");
    }
}

TEST_F(EngineSoftKeys, AContextCopyStartsWithoutAUkm) {
    const auto key = newKey();
    const PkeyContext context{EVP_PKEY_CTX_new(key.get(), nullptr)};
    EVP_PKEY_derive_init(context.get());
    EVP_PKEY_derive_set_peer(context.get(), key.get());
    // Set before the context is duplicated, so the refusal of the copy below shows that this
    // setting did not go along. The key serves as its own peer, which is enough to derive a
    // secret.
    EVP_PKEY_CTX_ctrl_str(context.get(), "ukmhex", "0102030405060708");
    const PkeyContext copy{EVP_PKEY_CTX_dup(context.get())};
    std::uint8_t secret[32];
    std::size_t size = sizeof secret;
    EXPECT_EQ(EVP_PKEY_derive(context.get(), secret, &size), 1);
    EXPECT_EQ(EVP_PKEY_derive(copy.get(), secret, &size), 0);
    EXPECT_REASON("wrong_ukm_len");
}

TEST_F(EngineSoftKeys, TransportFromAKnownSenderOmitsItsKey) {
    const auto sender = newKey();
    const auto recipient = newKey();
    // The UKM has nine bytes, one more than gost89 uses. The transport must carry the first eight
    // and drop the FF.
    const Blob transport =
        encrypt(recipient.get(), kSessionKey, {{"ukmhex", "0102030405060708FF"}}, sender.get()).value();
    // The last 23 bytes are the header A0 15, 11 bytes of cipher parameters and 10 of UKM. A
    // sender's key would stand between those two, so this also shows that it was left out.
    EXPECT_EQ(Blob(transport.end() - 23, transport.end()),
              hex("A0 15 06 09 2A8503070102050101 04 08 0102030405060708"));
    EXPECT_EQ(decrypt(recipient.get(), transport, {}, sender.get()), kSessionKey);

    // With no key in the transport and no peer set, there is nothing to agree with.
    EXPECT_EQ(decrypt(recipient.get(), transport), std::nullopt);
    EXPECT_REASON("no_peer_key");
    // A UKM set by hand must match the one in the transport; these eight bytes of 0x77 do not.
    EXPECT_EQ(decrypt(recipient.get(), transport, {{"ukmhex", hexOfSize(8)}}, sender.get()), std::nullopt);
    EXPECT_REASON("error_parsing_key_transport_info");
    // The sender is read back from its public encoding, so it lacks the private number that the
    // agreement needs.
    EXPECT_EQ(encrypt(recipient.get(), kSessionKey, {}, readPublicKey(writePublicKey(sender.get())).get()),
              std::nullopt);
    EXPECT_REASON("function_not_permitted");
}

TEST_F(EngineSoftKeys, EncryptionChecksItsUkmAndItsRoom) {
    const auto key = newKey();
    // Each is one byte short, of 8 and of 32. Deriving with magma takes 24 bytes, so encryption is
    // stricter than agreement.
    for (const auto& [cipher, ukm] : {std::pair{"gost89", 7}, {"magma", 31}}) {
        EXPECT_EQ(encrypt(key.get(), kSessionKey, {{"cipher", cipher}, {"ukmhex", hexOfSize(ukm)}}),
                  std::nullopt);
        EXPECT_REASON("wrong_ukm_len");
    }
    const PkeyContext context{EVP_PKEY_CTX_new(key.get(), nullptr)};
    EVP_PKEY_encrypt_init(context.get());
    Blob out(1000);
    // Claims less room than a transport needs, while the buffer is really larger. Bytes written
    // past the claimed size would thus show up in the comparison below instead of damaging other
    // memory.
    std::size_t size = 100;
    EXPECT_LE(EVP_PKEY_encrypt(context.get(), out.data(), &size, kSessionKey.data(), kSessionKey.size()), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), 101);
    EXPECT_EQ(out, Blob(1000));
}

TEST_F(EngineSoftKeys, DecryptionRefusesAMalformedTransport) {
    const Blob gostKey = publicKeyFields(kGost256, {oid(kTc26B)}, kPoint);
    // The 33 bytes are the count of unused bits and a 32-byte key.
    const Blob ed25519Key = join({der(0x30, {oid("1.3.101.112")}), der(0x03, {Blob(33)})});
    // A proper GOST key, but on another curve than the recipient's.
    const Blob foreignInfo = writePublicKey(newKey(NID_id_GostR3410_2012_256, "C").get());
    // Builds the transport that gost89 expects: the wrapped key and its MAC, then the cipher
    // parameters, the sender's key and the UKM. The arguments set sizes, so that a case can spoil
    // one part and leave the rest in order.
    const auto cryptoPro = [](std::size_t key, std::size_t mac, std::size_t ukm, const Blob& sender,
                              const char* set = "1.2.643.2.2.31.1") {
        return der(0x30, {der(0x30, {der(0x04, {Blob(key)}), der(0x04, {Blob(mac)})}),
                          der(0xA0, {oid(set), der(0xA0, {sender}), der(0x04, {Blob(ukm, 1)})})});
    };
    // Builds the transport that magma expects: 40 bytes that hold the key and its MAC together,
    // the sender's key and the UKM. The last two come already encoded, so a case can leave one
    // out.
    const auto kexp15 = [](const Blob& senderInfo, const Blob& ukm) {
        return der(0x30, {der(0x04, {Blob(40)}), senderInfo, ukm});
    };
    const Blob ukm = der(0x04, {Blob(32, 1)});
    // The first case for each cipher has the right shape, so it gets as far as unwrapping and
    // fails there. The others change one thing and must be stopped by the check for it. The last
    // is in order for gost89 but is read as magma, which shows that the chosen cipher decides the
    // format.
    const std::tuple<const char*, Blob, const char*> cases[] = {
        {"gost89", cryptoPro(32, 4, 8, gostKey), "crypt_invalid_key"},
        {"gost89", cryptoPro(32, 4, 16, gostKey), "wrong_ukm_len"},
        {"gost89", cryptoPro(32, 8, 8, gostKey), "wrong_mac_len"},
        {"gost89", cryptoPro(64, 4, 8, gostKey), "wrong_key_len"},
        {"gost89", cryptoPro(32, 4, 8, ed25519Key), "wrong_key"},
        {"gost89", cryptoPro(32, 4, 8, gostKey, "1.2.3.4"), "invalid_cipher_param_oid"},
        {"magma", kexp15(der(0x30, {gostKey}), ukm), "crypt_invalid_key"},
        {"magma", kexp15(der(0x30, {gostKey}), der(0x04, {Blob(200)})), "wrong_ukm_len"},
        {"magma", kexp15(der(0x30, {gostKey}), {}), "error_parsing_key_transport_info"},
        {"magma", kexp15(der(0x30, {ed25519Key}), ukm), "wrong_key"},
        {"magma", kexp15(foreignInfo, ukm), "wrong_key"},
        {"magma", cryptoPro(32, 4, 8, gostKey), "error_parsing_key_transport_info"},
    };
    const auto key = newKey();
    for (const auto& [cipher, transport, reason] : cases) {
        EXPECT_EQ(decrypt(key.get(), transport, {{"cipher", cipher}}), std::nullopt);
        EXPECT_REASON(reason) << toHex(transport);
    }
}

// OpenSSL cannot write such a recipient for a GOST key, so the message is put together from a key transport.
TEST_F(EngineSoftKeys, OpenACmsEnvelopeByKeyAgreement) {
    const auto key = newKey();
    // The same 32 bytes as in the hex option below: the option goes into the transport, this Blob
    // into the message.
    const Blob ukm = countingBytes(32, 1);
    const Blob transport =
        encrypt(key.get(), kSessionKey,
                {{"cipher", "magma"},
                 {"ukmhex", "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"}})
            .value();
    // The transport starts with 30 81 and a length byte, then 04 28, so the 40 bytes of the
    // wrapped key begin at offset 5 and end at 45.
    const Blob exported(transport.begin() + 5, transport.begin() + 45);
    // Skips the two header bytes of the sender's key at 45, because the message puts its fields
    // under another tag. The last 34 bytes are the UKM with its own header.
    const Blob originator(transport.begin() + 47, transport.end() - 34);

    Blob content = blob("agreed");
    const Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> cipher{EVP_CIPHER_CTX_new()};
    EVP_EncryptInit_ex(cipher.get(), EVP_get_cipherbyname("magma-ctr"), nullptr, kSessionKey.data(),
                       Blob(4).data());
    // Encrypts in place, which works because counter mode keeps the length.
    EVP_Cipher(cipher.get(), content.data(), content.data(), static_cast<unsigned>(content.size()));

    // Wraps the parts in an enveloped message and gives what CMS_decrypt writes, or nothing if it
    // fails. `messageUkm` is the whole encoded field, so that an empty Blob leaves it out.
    const auto open = [&](const Blob& messageUkm) {
        const Blob recipient =
            der(0xA1, {hex("02 01 03"), der(0xA0, {der(0xA1, {originator})}), messageUkm,
                       der(0x30, {oid("1.2.643.7.1.1.7.1.1"), der(0x30, {oid("1.2.643.7.1.1.6.1")})}),
                       der(0x30, {der(0x30, {hex("30 05 30 00 02 01 01"), der(0x04, {exported})})})});
        const Blob algorithm = der(0x30, {oid("1.2.643.7.1.1.5.1.1"), der(0x30, {der(0x04, {Blob(12)})})});
        const Blob envelope =
            der(0x30, {hex("02 01 02"), der(0x31, {recipient}),
                       der(0x30, {oid("1.2.840.113549.1.7.1"), algorithm, der(0x80, {content})})});
        const Blob message = der(0x30, {oid("1.2.840.113549.1.7.3"), der(0xA0, {envelope})});
        const std::uint8_t* next = message.data();
        const Owner<CMS_ContentInfo, CMS_ContentInfo_free> cms{
            d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(message.size()))};
        const BioPtr out{BIO_new(BIO_s_mem())};
        EXPECT_NE(cms, nullptr);
        // Without CMS_DEBUG_DECRYPT, OpenSSL may go on with a random key after a recipient fails,
        // and that would hide the reason the test looks for.
        CMS_decrypt(cms.get(), key.get(), nullptr, nullptr, out.get(), CMS_BINARY | CMS_DEBUG_DECRYPT);
        return contentOf(out.get());
    };
    EXPECT_EQ(open(der(0xA1, {der(0x04, {ukm})})), blob("agreed"));
    // The field missing, a UKM of 24 bytes, which is enough to derive but not to unwrap, and one
    // far too long.
    for (const Blob& bad :
         {Blob{}, der(0xA1, {der(0x04, {Blob(24)})}), der(0xA1, {der(0x04, {Blob(200)})})}) {
        EXPECT_EQ(open(bad), Blob{});
        EXPECT_REASON("wrong_ukm_len");
    }
}

// The engine is the default for public key methods while this runs, so the types that it does not
// implement must still find OpenSSL's own.
TEST_F(EngineSoftKeys, RsaAndEcKeysOfOpenSslStillWork) {
    const auto rsa = generate(EVP_PKEY_RSA, {{"rsa_keygen_bits", "1024"}});
    const auto ec = generate(EVP_PKEY_EC, {{"ec_paramgen_curve", "P-256"}});
    for (EVP_PKEY* key : {rsa.get(), ec.get()}) {
        EXPECT_EQ(
            verify(readPublicKey(writePublicKey(key)).get(), Blob(32, 1), sign(key, Blob(32, 1)).value()), 1);
    }
    EXPECT_EQ(decrypt(rsa.get(), encrypt(rsa.get(), kSessionKey).value()), kSessionKey);

    // RFC 4055 wants the NULL in the identifier of an RSA signature.
    const Owner<X509_REQ, X509_REQ_free> request{X509_REQ_new()};
    X509_REQ_set_pubkey(request.get(), rsa.get());
    ASSERT_GT(X509_REQ_sign(request.get(), rsa.get(), EVP_sha256()), 0);
    const X509_ALGOR* algorithm = nullptr;
    X509_REQ_get0_signature(request.get(), nullptr, &algorithm);
    // A NULL in the encoding is a value, so the pointer to it is set; an absent parameter would be
    // a null pointer.
    EXPECT_NE(algorithm->parameter, nullptr);
}

// Does not use the fixture, since it loads and unloads the engine itself and needs to begin with
// none.
TEST(EngineLife, IsOneAtATimeAndLastsWhileAKeyNeedsIt) {
    EXPECT_EQ(qv_eng_unload_engine(), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 122);
    startEngine();
    EXPECT_EQ(qv_eng_load_engine(), 0);
    EXPECT_REASON("engine_has_been_already_created");

    auto key = newKey();
    // Gives up the default's hold on the engine, so that the key is what still refers to it.
    // Unloading then reports the remaining reference, and the key goes on signing.
    resignDefault(qv_eng_get_engine());
    EXPECT_EQ(qv_eng_unload_engine(), 0);
    EXPECT_REASON("references_remained");
    EXPECT_TRUE(sign(key.get(), Blob(32, 1)));
    // Freeing the last key ends the engine without another call to unload it, and its digests and
    // ciphers can no longer be found by name.
    key.reset();
    EXPECT_EQ(qv_eng_get_engine(), nullptr);
    EXPECT_EQ(EVP_get_digestbyname("md_gost94"), nullptr);
    EXPECT_EQ(EVP_get_cipherbyname("gost28147-cfb"), nullptr);
}

// Pins the mapping from PKCS #11 results to reason numbers, which a caller may compare directly.
// The mapping needs no engine to be loaded.
TEST(EngineLife, NumbersItsReasonsAsProgramsKnowThem) {
    const auto code = [](CK_RV rv) { return static_cast<int>(engine::qv_eng_ckr_to_reason(rv)); };
    EXPECT_EQ(code(CKR_ARGUMENTS_BAD), 138);
    EXPECT_EQ(code(CKR_BUFFER_TOO_SMALL), 143);
    EXPECT_EQ(code(CKR_ACTION_PROHIBITED), 211);
    EXPECT_EQ(code(CKR_WRAPPING_KEY_TYPE_INCONSISTENT), 225);
}

}  // namespace
}  // namespace quorlet::test::evp
