// The ciphers, their parameters and their controls.

#include <set>

#include "engine/fixture.h"
#include "qv_crypt/vectors.h"

namespace quorlet::test::evp {
namespace {

using gost::forEachVector;
using gost::Vector;
using TypePtr = Owner<ASN1_TYPE, ASN1_TYPE_free>;

// The values are passed to EVP as its direction argument, where 0 decrypts and 1 encrypts, so
// their order matters.
enum Direction { kDecrypt, kEncrypt };

// Owns one EVP context for one key and direction. A failed initialisation is reported as a test
// failure but does not stop the test, and the methods hand EVP's own verdict to the caller.
class Cipher {
public:
    // An empty IV is passed as null, so the IV can be left out or supplied later through the
    // parameters.
    Cipher(const std::string& name, Direction direction, const Blob& key, const Blob& iv = {}) {
        EXPECT_EQ(EVP_CipherInit_ex(get(), EVP_get_cipherbyname(name.c_str()), nullptr, key.data(),
                                    iv.empty() ? nullptr : iv.data(), direction),
                  1)
            << name;
        // Without padding the output is as long as the input, which is what the known answers
        // expect.
        EVP_CIPHER_CTX_set_padding(get(), 0);
    }
    // The member initialiser first makes a new context, into which EVP then copies the state,
    // including whatever the cipher itself keeps.
    Cipher(const Cipher& other) { EXPECT_EQ(EVP_CIPHER_CTX_copy(get(), other.get()), 1); }

    EVP_CIPHER_CTX* get() const { return context_.get(); }

    int control(int command, int number, void* pointer = nullptr) {
        return EVP_CIPHER_CTX_ctrl(get(), command, number, pointer);
    }

    // Empty if it fails.
    Blob update(const Blob& in) {
        // EVP may write up to one block more than it is given.
        Blob out(in.size() + EVP_MAX_BLOCK_LENGTH);
        int size = 0;
        const bool done =
            EVP_CipherUpdate(get(), out.data(), &size, in.data(), static_cast<int>(in.size())) == 1;
        out.resize(done ? size : 0);
        return out;
    }

    // True only if nothing is left over. Without padding, an incomplete last block makes EVP's
    // final call fail.
    bool finish() {
        std::uint8_t rest[EVP_MAX_BLOCK_LENGTH];
        int size = 0;
        return EVP_CipherFinal_ex(get(), rest, &size) == 1 && size == 0;
    }

    Blob parameters() {
        const TypePtr type{ASN1_TYPE_new()};
        if (EVP_CIPHER_param_to_asn1(get(), type.get()) != 1) return {};
        // For a sequence, the ASN1_TYPE holds the complete encoding, so the result starts with the
        // tag 30 and its length.
        return {type->value.sequence->data, type->value.sequence->data + type->value.sequence->length};
    }

    bool setParameters(const Blob& encoded) {
        // d2i moves the pointer it is given past what it has read, so it gets a copy.
        const std::uint8_t* next = encoded.data();
        const TypePtr type{d2i_ASN1_TYPE(nullptr, &next, static_cast<long>(encoded.size()))};
        return EVP_CIPHER_asn1_to_param(get(), type.get()) == 1;
    }

private:
    Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context_{EVP_CIPHER_CTX_new()};
};

using EngineCiphers = WithEngine<>;

const Blob kKey = countingBytes(32);

// The second half runs in a copy of the context.
void expectKnownAnswer(const Vector& vector, const std::function<Cipher(Direction)>& make) {
    for (const Direction direction : {kEncrypt, kDecrypt}) {
        const Blob in = vector.bytes(direction == kEncrypt ? "plaintext" : "ciphertext");
        Cipher cipher = make(direction);
        const Blob head = cipher.update({in.begin(), in.begin() + in.size() / 2});
        // Copied in the middle of the message, so chaining values, counters and changed keys must
        // come along for the second half to be right.
        Cipher copy = cipher;
        EXPECT_EQ(join({head, copy.update({in.begin() + in.size() / 2, in.end()})}),
                  vector.bytes(direction == kEncrypt ? "ciphertext" : "plaintext"));
        // The copy alone is finished. The first context is dropped halfway, which must not affect
        // it.
        EXPECT_TRUE(copy.finish());
    }
}

TEST_F(EngineCiphers, Gost28147GivesTheKnownAnswers) {
    // Also the filter: vectors whose cipher is not in this map are skipped.
    const std::map<std::string, const char*> sets = {{"gost28147-cryptopro-a", "1.2.643.2.2.31.1"},
                                                     {"gost28147-cryptopro-b", "1.2.643.2.2.31.2"},
                                                     {"gost28147-cryptopro-c", "1.2.643.2.2.31.3"},
                                                     {"gost28147-cryptopro-d", "1.2.643.2.2.31.4"},
                                                     {"gost28147-tc26-z", "1.2.643.7.1.2.5.1.1"}};
    // The names choose just the mode. The parameter set comes from the identifier set below, so
    // the ECB cipher named after one set serves the other four as well.
    const std::map<std::string, const char*> names = {{"ecb", "gost28147-paramset_z-ecb"},
                                                      {"cbc", "gost89-cbc"},
                                                      {"cfb", "gost89"},
                                                      {"cnt", "gost89-cnt-12"}};
    forEachVector("cipher", [&](const Vector& vector) {
        if (!sets.contains(vector.text("cipher"))) return;
        expectKnownAnswer(vector, [&](Direction direction) {
            Cipher cipher{names.at(vector.text("mode")), direction, vector.bytes("key")};
            // Builds the sequence of IV and parameter set identifier that the cipher reads. The
            // constructor was given no IV, so this is where it comes from.
            EXPECT_TRUE(cipher.setParameters(
                der(0x30, {der(0x04, {vector.bytes("iv")}), oid(sets.at(vector.text("cipher")))})));
            // Zero switches the change of keys off. For other vectors the cipher keeps its own
            // behaviour.
            if (vector.text("key_meshing") == "none") cipher.control(EVP_CTRL_KEY_MESH, 0);
            return cipher;
        });
    });
}

TEST_F(EngineCiphers, MagmaAndKuznyechikGiveTheKnownAnswers) {
    std::set<std::string> seen;
    forEachVector("cipher", [&](const Vector& vector) {
        const std::string name = vector.text("cipher") + "-" + vector.text("mode");
        const EVP_CIPHER* method = EVP_get_cipherbyname(name.c_str());
        // The name is looked up before this filter but tested after it, so a skipped vector may
        // well have a name that EVP does not know.
        if (name.starts_with("gost28147") || vector.number("segment_bytes") != 0) return;
        ASSERT_NE(method, nullptr);
        // EVP has a register of one block. Up to the second block, that gives what a longer one does.
        Vector shortened = vector;
        // The fields are hex text, two digits to a byte. An IV of 8 bytes gives 16 digits, and a
        // longer vector is cut to those in all three fields, leaving 8 bytes of data.
        const std::size_t digits = 2 * EVP_CIPHER_get_iv_length(method);
        if (vector.text("iv").size() > digits) {
            for (const char* field : {"iv", "plaintext", "ciphertext"})
                shortened.set(field, vector.text(field).substr(0, digits));
        }
        expectKnownAnswer(shortened, [&](Direction direction) {
            Cipher cipher{name, direction, vector.bytes("key"), shortened.bytes("iv")};
            // Those of RFC 9189 are the ciphers' own.
            const int section = static_cast<int>(vector.number("section_bytes"));
            // A vector with sections of 32 bytes, say, needs the control. From 1024 up the cipher
            // must already have the right size by itself.
            if (section != 0 && section < 1024) cipher.control(EVP_CTRL_KEY_MESH, section);
            return cipher;
        });
        seen.insert(name);
    });
    // Counts the distinct names, so the test cannot pass by skipping vectors that it should have
    // run.
    EXPECT_EQ(seen.size(), 12U);
}

// The test above cuts vectors with a long IV down to the first block, where these two modes give
// the same output. This one covers the second.
TEST_F(EngineCiphers, FeedbackModesDifferFromTheSecondBlockOn) {
    for (const std::string cipher : {"magma", "kuznyechik"}) {
        const std::size_t size = cipher == "magma" ? 8 : 16;
        // ECB on a single block is the bare block cipher, from which the expected values are
        // built.
        const auto encipher = [&](const Blob& block) {
            return Cipher{cipher + "-ecb", kEncrypt, kKey}.update(block);
        };
        const Blob iv = countingBytes(size, 0x40);
        const Blob stream = encipher(iv);
        // This plaintext makes the first block of ciphertext zero.
        const Blob in = join({stream, Blob(size)});
        // OFB enciphers its previous output, the stream. The second plaintext block is zero, so
        // the ciphertext there is the new stream itself.
        EXPECT_EQ(Cipher(cipher + "-ofb", kEncrypt, kKey, iv).update(in),
                  join({Blob(size), encipher(stream)}));
        // CFB enciphers the previous ciphertext instead, which is the zero block, so the two modes
        // part here.
        EXPECT_EQ(Cipher(cipher + "-cfb", kEncrypt, kKey, iv).update(in),
                  join({Blob(size), encipher(Blob(size))}));
    }
}

TEST_F(EngineCiphers, OmacCiphersGiveTheKnownTagAndRefuseAChangedOne) {
    forEachVector("ctr_acpkm_omac", [](const Vector& vector) {
        const auto make = [&](Direction direction) {
            Cipher cipher{vector.text("cipher") + "-ctr-acpkm-omac", direction, vector.bytes("key"),
                          vector.bytes("ukm")};
            // Set before any data, since the section length decides where the key changes.
            cipher.control(EVP_CTRL_KEY_MESH, static_cast<int>(vector.number("section_bytes")));
            return cipher;
        };
        const Blob expected = vector.bytes("encrypted_tag");
        const int size = static_cast<int>(expected.size());
        Cipher encryption = make(kEncrypt);
        EXPECT_EQ(encryption.update(vector.bytes("plaintext")), vector.bytes("ciphertext"));
        ASSERT_TRUE(encryption.finish());
        Blob tag(size);
        // The tag can be fetched once the encryption is finished.
        ASSERT_EQ(encryption.control(EVP_CTRL_AEAD_GET_TAG, size, tag.data()), 1);
        EXPECT_EQ(tag, expected);

        // Takes the tag by value because the control wants a pointer to non-const data. Wrong
        // plaintext and a failed finish both count as a refusal.
        const auto accepts = [&](const Blob& ciphertext, Blob given) {
            Cipher decryption = make(kDecrypt);
            // A tag of half the length must be turned down. The full one set next is then the one
            // that counts.
            EXPECT_EQ(decryption.control(EVP_CTRL_AEAD_SET_TAG, size / 2, given.data()), 0);
            decryption.control(EVP_CTRL_AEAD_SET_TAG, size, given.data());
            return decryption.update(ciphertext) == vector.bytes("plaintext") && decryption.finish();
        };
        EXPECT_TRUE(accepts(vector.bytes("ciphertext"), expected));
        // A single changed bit must be enough.
        tag.back() ^= 1;
        EXPECT_FALSE(accepts(vector.bytes("ciphertext"), tag));
    });
}

TEST_F(EngineCiphers, Kexp15GivesTheKnownAnswersAndRefusesAChange) {
    forEachVector("kexp15", [](const Vector& vector) {
        const std::string name = vector.text("cipher") + "-kexp15";
        // Both keys go in as one, the MAC key first. For the 32-byte keys used here that makes 64
        // bytes.
        const Blob keys = join({vector.bytes("mac_key"), vector.bytes("enc_key")});
        Blob exported = vector.bytes("output");
        Cipher exporter{name, kEncrypt, keys, vector.bytes("iv")};
        // One update takes the whole key and returns the whole output with its check value, so
        // nothing remains for the finish.
        EXPECT_EQ(exporter.update(vector.bytes("key")), exported);
        EXPECT_TRUE(exporter.finish());

        Cipher importer{name, kDecrypt, keys, vector.bytes("iv")};
        EXPECT_EQ(importer.update(exported), vector.bytes("key"));
        exported[3] ^= 1;
        // The same importer is used again without a new initialisation. On a changed input it must
        // give out no part of the key.
        EXPECT_EQ(importer.update(exported), Blob{});
        EXPECT_REASON("crypt_invalid_key");
    });
}

TEST_F(EngineCiphers, Kexp15IsNeitherCopiedNorRunWithoutAKeyOrAnIv) {
    const Cipher cipher{"magma-kexp15", kEncrypt, countingBytes(64), countingBytes(4)};
    const Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> other{EVP_CIPHER_CTX_new()};
    // Calls EVP directly because the wrapper's copy constructor expects a copy to succeed.
    EXPECT_EQ(EVP_CIPHER_CTX_copy(other.get(), cipher.get()), 0);

    const Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> keyless{EVP_CIPHER_CTX_new()};
    EXPECT_EQ(
        EVP_EncryptInit_ex(keyless.get(), EVP_get_cipherbyname("magma-kexp15"), nullptr, nullptr, nullptr),
        0);
    std::uint8_t out[64];
    int size = 0;
    // The failed initialisation must not leave a context that processes data.
    EXPECT_EQ(EVP_EncryptUpdate(keyless.get(), out, &size, kKey.data(), 32), 0);
    // Here the key is given and the IV is not: the initialisation succeeds and the update is what
    // fails.
    EXPECT_EQ(Cipher("magma-kexp15", kEncrypt, countingBytes(64)).update(kKey), Blob{});
}

TEST_F(EngineCiphers, WriteTheirParameters) {
    // In both GOST 28147 cases an 8-byte IV is followed by the identifier of the parameter set.
    // The Magma cases hold a single string of 12 bytes: the plain mode writes its 4-byte IV and
    // eight zeros, while the OMAC mode fills those eight with the bytes that follow in the IV.
    const std::pair<const char*, const char*> cases[] = {
        {"gost89", "30 15 04 08 0102030405060708 06 09 2A8503070102050101"},
        {"gost28147-paramset_a-cnt", "30 13 04 08 0102030405060708 06 07 2A850302021F01"},
        {"magma-ctr-acpkm", "30 0E 04 0C 01020304 0000000000000000"},
        {"magma-ctr-acpkm-omac", "30 0E 04 0C 01020304 05060708090A0B0C"},
    };
    for (const auto& [name, expected] : cases) {
        // All get the same 16 bytes, 01 to 10 in hex, and take as many from the front as their IV
        // needs.
        EXPECT_EQ(Cipher(name, kEncrypt, kKey, countingBytes(16, 1)).parameters(), hex(expected)) << name;
    }
}

TEST_F(EngineCiphers, ParametersSetTheIvAndTheCmsSectionUntilDataComes) {
    const Blob parameters = hex("30 0E 04 0C 01020304 FFFFFFFFFFFFFFFF");
    Cipher cipher{"magma-ctr-acpkm", kEncrypt, kKey};
    // Only the 4-byte IV without the eight bytes after it, which is refused as too short.
    EXPECT_FALSE(cipher.setParameters(hex("30 06 04 04 01020304")));
    EXPECT_REASON("invalid_iv_length");
    ASSERT_TRUE(cipher.setParameters(parameters));
    int section = 0;
    // With a pointer the control reports the section length instead of setting it.
    cipher.control(EVP_CTRL_KEY_MESH, 0, &section);
    EXPECT_EQ(section, 8192);
    // Exactly one section, so the key has not changed yet and plain counter mode must give the
    // same bytes. The eight FF bytes of the parameters have no influence on them.
    EXPECT_EQ(cipher.update(Blob(8192)),
              Cipher("magma-ctr", kEncrypt, kKey, hex("01020304")).update(Blob(8192)));
    // The very parameters accepted above are refused once data has been processed.
    EXPECT_FALSE(cipher.setParameters(parameters));
    EXPECT_REASON("wrong_context");
}

// The keys are those of RFC 9189, A.1.1.1.
TEST_F(EngineCiphers, TlstreeGivesEachRecordItsKeyAndIv) {
    Cipher cipher{"magma-ctr", kEncrypt,
                  hex("00112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"), hex("FFFFFFFF")};
    // Zeros, so the output is the bare key stream. The 20 bytes reach into a third block of 8.
    const Blob record(20);
    // The record number, big-endian: 0x1000. Added to the IV it gives FFFFFFFF + 1000 = 00000FFF
    // modulo 2^32, the IV expected below.
    Blob number = hex("00 00 00 00 00 00 10 00");
    ASSERT_EQ(cipher.control(EVP_CTRL_TLSTREE, 0, number.data()), 1);
    EXPECT_EQ(cipher.update(record),
              Cipher("magma-ctr", kEncrypt,
                     hex("fb30ee53cfcf89d748fc0c72ef160b8b53cbbbfd031282b026214ab2e07758ff"), hex("00000FFF"))
                  .update(record));
    // With 1 the result is that of the record before, 0xFFF: FFFFFFFF + FFF = 00000FFE. It starts
    // again from the original key and IV, not from those of the call above, and the two
    // neighbouring records have different keys.
    ASSERT_EQ(cipher.control(EVP_CTRL_TLSTREE, 1, number.data()), 1);
    EXPECT_EQ(cipher.update(record),
              Cipher("magma-ctr", kEncrypt,
                     hex("19a76ed30f4d6d1f5b7263ec491ad83817c0b57d8a0356127140fb4f7425494d"), hex("00000FFE"))
                  .update(record));
}

TEST_F(EngineCiphers, HaveTheFlagsAndControlsThatOpenSslGoesBy) {
    // The flags are compared whole, so any bit gained or lost shows up here.
    EXPECT_EQ(EVP_CIPHER_get_flags(EVP_get_cipherbyname("gost89")), 0x573U);
    EXPECT_EQ(EVP_CIPHER_get_flags(EVP_get_cipherbyname("gost89-cbc")), 0x472U);
    EXPECT_EQ(EVP_CIPHER_get_flags(EVP_get_cipherbyname("kuznyechik-ctr-acpkm-omac")), 0x2100575U);
    EXPECT_EQ(EVP_CIPHER_get_flags(EVP_get_cipherbyname("magma-kexp15")), 0x110572U);

    Cipher cipher{"magma-ecb", kEncrypt, kKey};
    int prf = 0;
    cipher.control(EVP_CTRL_PBE_PRF_NID, 0, &prf);
    EXPECT_EQ(prf, 989);
    // ECB has no change of keys to set, so the control must fail and not be silently ignored.
    EXPECT_EQ(cipher.control(EVP_CTRL_KEY_MESH, 1024), 0);
    EXPECT_REASON("function_not_permitted");
    std::uint8_t block[8] = {};
    // EVP_Cipher hands the data to the cipher without EVP's buffering, so the cipher itself has to
    // refuse 7 bytes where a block has 8.
    EXPECT_EQ(EVP_Cipher(cipher.get(), block, block, 7), 0);
    EXPECT_REASON("crypt_not_padded");
}

}  // namespace
}  // namespace quorlet::test::evp
