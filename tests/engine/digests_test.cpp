// The hashes and the MACs.

#include <cstring>
#include <set>

#include "engine/fixture.h"
#include "qv_crypt/vectors.h"

namespace quorlet::test::evp {
namespace {

using gost::forEachVector;
using gost::Vector;

constexpr int kSetKey = 0x1000;

using EngineDigests = WithEngine<>;

// Keys the MAC by control, before the first byte of data. The control is told 32 bytes whatever
// the size of `key`, so the caller must pass at least that many. `key` is a copy because the
// control takes a pointer to data that is not const.
MdContext startMac(const char* name, Blob key) {
    MdContext context = startDigest(name);
    EXPECT_EQ(EVP_MD_CTX_ctrl(context.get(), kSetKey, 32, key.data()), 1);
    return context;
}

// The other way to a MAC: the key sits in an EVP_PKEY and no digest is named, so the key's own
// default picks the algorithm. The first final call has no buffer and just gives the size. On
// failure the reasons stay in OpenSSL's queue for EXPECT_REASON.
std::optional<Blob> macWithKey(EVP_PKEY* key, const Blob& message) {
    const MdContext context{EVP_MD_CTX_new()};
    std::size_t size = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSignUpdate(context.get(), message.data(), message.size()) != 1 ||
        EVP_DigestSignFinal(context.get(), nullptr, &size) != 1) {
        return {};
    }
    Blob mac(size);
    if (EVP_DigestSignFinal(context.get(), mac.data(), &size) != 1) return {};
    return mac;
}

TEST_F(EngineDigests, HashesGiveTheKnownAnswersAlsoInACopy) {
    const std::map<std::string, const char*> names = {{"gostr3411-94-cryptopro", "md_gost94"},
                                                      {"streebog-256", "md_gost12_256"},
                                                      {"streebog-512", "md_gost12_512"}};
    forEachVector("hash", [&](const Vector& vector) {
        if (!names.contains(vector.text("hash"))) return;
        const Blob message = vector.bytes("message");
        const Blob rest(message.begin() + message.size() / 2, message.end());
        // The copy is taken in mid-message and both contexts get the same rest; a 63-byte message
        // is split into 31 and 32 bytes. The copy is finished last, so state shared with the
        // original would spoil its digest.
        const MdContext context = startDigest(names.at(vector.text("hash")));
        EVP_DigestUpdate(context.get(), message.data(), message.size() / 2);
        const MdContext copy{EVP_MD_CTX_new()};
        ASSERT_EQ(EVP_MD_CTX_copy_ex(copy.get(), context.get()), 1);
        EXPECT_EQ(finishDigest(context.get(), rest), vector.bytes("digest"));
        EXPECT_EQ(finishDigest(copy.get(), rest), vector.bytes("digest"));
    });
}

// The S/MIME writer asks the method itself, without a context.
TEST_F(EngineDigests, StreebogHasAnSmimeName) {
    for (const std::string bits : {"256", "512"}) {
        // The name comes back in memory that the caller must free.
        const auto control = EVP_MD_meth_get_ctrl(EVP_get_digestbyname(("md_gost12_" + bits).c_str()));
        char* name = nullptr;
        ASSERT_EQ(control(nullptr, EVP_MD_CTRL_MICALG, 0, &name), 1);
        EXPECT_EQ(name, "gostr3411-2012-" + bits);
        OPENSSL_free(name);
    }
}

TEST_F(EngineDigests, MacsGiveTheKnownAnswersByControlAndByKey) {
    const std::map<std::string, int> types = {{"gost28147-cryptopro-a", NID_id_Gost28147_89_MAC},
                                              {"gost28147-tc26-z", NID_gost_mac_12},
                                              {"magma", NID_magma_mac},
                                              {"kuznyechik", NID_kuznyechik_mac}};
    // Collects the types that had a vector. The size check at the end fails if one of the four
    // never came up, so skipped vectors cannot pass for success.
    std::set<int> seen;
    forEachVector("mac", [&](const Vector& vector) {
        const Blob message = vector.bytes("message");
        // CryptoPro key meshing changes the key after 1024 bytes, so a longer message whose vector
        // was made without it would give another MAC. One of exactly 1024 bytes still runs.
        const bool wouldMesh = vector.text("key_meshing") == "none" && message.size() > 1024;
        if (!types.contains(vector.text("cipher")) || vector.text("mode") == "omac-acpkm" || wouldMesh)
            return;
        const int type = *seen.insert(types.at(vector.text("cipher"))).first;
        Blob mac = vector.bytes("mac");
        // The engine gives four bytes for this mode, so the expected value is cut to that length.
        if (vector.text("mode") == "imit") mac.resize(4);
        EXPECT_EQ(finishDigest(startMac(OBJ_nid2sn(type), vector.bytes("key")).get(), message), mac);
        EXPECT_EQ(macWithKey(generate(type, {{"hexkey", vector.text("key")}}).get(), message), mac);
    });
    EXPECT_EQ(seen.size(), types.size());
}

// RFC 9189, A.1.2.1, record 0.
TEST_F(EngineDigests, TlstreeKeysAMacForItsRecordAndItsLengthIsFree) {
    const MdContext context =
        startMac("magma-mac", hex("00112233445566778899aabbcceeff0a112233445566778899aabbcceeff0a00"));
    // 0x0FFF is 4095. For Magma the finest level of TLSTREE ignores the low 12 bits of the record
    // number, so records 0 to 4095 share a key and the MAC printed for record 0 must come out.
    Blob lastRecordOfFirstKey = hex("00 00 00 00 00 00 0F FF");
    ASSERT_EQ(EVP_MD_CTX_ctrl(context.get(), EVP_MD_CTRL_TLSTREE, 0, lastRecordOfFirstKey.data()), 1);
    const Blob message = hex("0000000000000000170303000700000000000000");
    EVP_DigestUpdate(context.get(), message.data(), message.size());
    // Two bytes more than are asked for; they must still be zero afterwards.
    Blob mac(6);
    ASSERT_EQ(EVP_DigestFinalXOF(context.get(), mac.data(), 4), 1);
    EXPECT_EQ(mac, hex("f33eb689 0000"));
}

TEST_F(EngineDigests, AMacKeyMayChooseAnotherMacThatIsNoLonger) {
    // The option's value travels as a C string, so a raw key must not contain a zero byte.
    const std::string key(32, '\xFF');
    const Blob message = hex("0000000000000000170303000700000000000000");
    const auto keyFor = [&](const char* mac) {
        return generate(NID_id_Gost28147_89_MAC, {{"key", key}, {"paramset", mac}});
    };
    EXPECT_EQ(macWithKey(keyFor("gost-mac-12").get(), message), hex("300134a1"));
    EXPECT_EQ(macWithKey(keyFor("kuznyechik-mac").get(), message), std::nullopt);
    EXPECT_REASON("wrong_mac_len");
}

// When a clone fails, OpenSSL cleans up a context that holds no more than the bytes of the original.
TEST_F(EngineDigests, CleaningUpAnUnfinishedCopyLeavesTheOriginalItsMac) {
    const EVP_MD* method = EVP_get_digestbyname("magma-mac");
    const MdContext original = startMac("magma-mac", Blob(32, 1));
    MdContext copy = startDigest("magma-mac");
    // Frees the copy's own state first, because the raw bytes written over it next would lose the
    // way to it.
    EVP_MD_meth_get_cleanup(method)(copy.get());
    std::memcpy(EVP_MD_CTX_get0_md_data(copy.get()), EVP_MD_CTX_get0_md_data(original.get()),
                EVP_MD_meth_get_app_datasize(method));
    // The copy now holds the original's bytes without having been cloned. It must refuse data, and
    // freeing it must not touch what those bytes refer to.
    EXPECT_EQ(EVP_DigestUpdate(copy.get(), "a", 1), 0);
    copy.reset();
    EXPECT_EQ(finishDigest(original.get(), {1}), finishDigest(startMac("magma-mac", Blob(32, 1)).get(), {1}));
}

TEST_F(EngineDigests, MacsRefuseMisuse) {
    Blob key(32);
    // No key is set yet. Below, each EXPECT_REASON empties the queue, so a later check cannot be
    // met by an earlier error.
    const MdContext context = startDigest("gost-mac");
    EXPECT_EQ(EVP_DigestUpdate(context.get(), "a", 1), 0);
    EXPECT_REASON("mac_key_not_set");
    EXPECT_EQ(EVP_MD_CTX_ctrl(context.get(), kSetKey, 16, key.data()), 0);
    EXPECT_REASON("invalid_mac_key_size");
    EXPECT_EQ(EVP_MD_CTX_ctrl(context.get(), EVP_MD_CTRL_XOF_LEN, 2, nullptr), 0);
    EXPECT_REASON("function_not_permitted");
    // An OMAC has one block, and a longer one would be reported with bytes that nothing wrote.
    for (const auto& [name, size] : {std::pair{"magma-mac", 9}, {"kuznyechik-mac", 17}}) {
        const MdContext omac = startMac(name, key);
        Blob mac(32);
        EXPECT_EQ(EVP_DigestFinalXOF(omac.get(), mac.data(), size), 0) << name;
        EXPECT_REASON("wrong_mac_len");
        EXPECT_EQ(mac, Blob(32));
    }
    // 62 digits are 31 bytes, one short of a key. Key generation words its reasons with spaces,
    // where the digest's controls use underscores.
    EXPECT_EQ(generate(NID_magma_mac, {{"hexkey", std::string(62, '1')}}), nullptr);
    EXPECT_REASON("invalid mac key length");
    EXPECT_EQ(generate(NID_magma_mac, {}), nullptr);
    EXPECT_REASON("mac key not set");
}

}  // namespace
}  // namespace quorlet::test::evp
