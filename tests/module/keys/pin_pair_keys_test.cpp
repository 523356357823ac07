// Keys on a token with several PIN pairs: each pair's own, and those that all of them share.

#include "module/management/management_test.h"
#include "support/keys.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

const Blob kData = countingBytes(32, 1);

// Request codes for slotManage: the first takes the whole initialisation request, the second just
// the number of a pair.
constexpr CK_ULONG kInitWithPinPairs = 129;
constexpr CK_ULONG kChoosePinPair = 131;

class PinPairKeys : public ManagementTest {
protected:
    // Prepares the token with pairs 2 and 5. Pair 0 is not in the list: loginTo reaches it with
    // kNewUserPin, the others with kPairUserPin.
    void start() override {
        ManagementTest::start();
        ExtendedInitParams params = initParams();
        PinPairParams pairs[] = {pinPair(2), pinPair(5)};
        CK_VENDOR_INIT_WITH_PIN_PAIRS request{in(kSoPin), lengthOf(kSoPin), &params, pairs,
                                              2,          CK_FALSE,         nullptr, 0};
        mustSucceed(slotManage(kInitWithPinPairs, request));
    }

    // As a new process, which knows only what is on the token.
    void loginTo(CK_ULONG pair) {
        // Handles from before the restart are worthless afterwards, so tests look keys up again by
        // CKA_ID. The pair is chosen before the login, which then presents that pair's PIN.
        finalize();
        initialize();
        mustSucceed(slotManage(kChoosePinPair, pair));
        openSession();
        login(CKU_USER, pair == 0 ? kNewUserPin : kPairUserPin);
    }

    // Merges the caller's attributes into every template, so one argument makes the whole set
    // shared or private to a pair. The ids are the ones useKeys searches for.
    void makeKeys(const Attributes& more) {
        const auto named = [&](const char* id) { return more.with({{CKA_ID, id}, {CKA_TOKEN, true}}); };
        generatePair(*this, rsaPair(512).with(named("rsa")));
        generatePair(*this, gostPair().with(named("gost")));
        const OpenSslKey ec = OpenSslKey::ec(oids::kP256);
        create(ec.privateTemplate().with(named("ec")));
        create(ec.publicTemplate().with(named("ec")));
        generateKey(*this, CKM_MAGMA_KEY_GEN, named("mac").with({{CKA_SIGN, true}, {CKA_DERIVE, false}}));
    }

    void useKeys() {
        const auto use = [&](CK_MECHANISM_TYPE mechanism, KeyPair pair) {
            EXPECT_OK(tryVerify(*this, mechanism, pair.publicKey, kData,
                                sign(*this, mechanism, pair.privateKey, kData)));
        };
        use(CKM_RSA_PKCS, findPair(*this, "rsa"));
        use(CKM_GOSTR3410, findPair(*this, "gost"));
        use(CKM_ECDSA, findPair(*this, "ec"));
        // A MAC key both signs and verifies, so the same handle fills both places of the pair.
        const auto secret = findOne({{CKA_ID, "mac"}});
        use(CKM_MAGMA_MAC, {secret, secret});
    }

    // Only keys have this attribute; the pairs' PINs are objects too.
    std::vector<CK_OBJECT_HANDLE> keys() { return find({{CKA_DERIVE, false}}); }

    void destroyKeys() {
        // The handles are collected before the first is destroyed, so deleting does not disturb
        // the loop. Only keys visible to the current login are found; any other would leave its
        // file behind and fail the checks below.
        for (const auto key : keys()) destroy(key);
        EXPECT_THAT(keyFilesIn(0x6001), testing::IsEmpty());
        EXPECT_THAT(keyFilesIn(0x6002), testing::IsEmpty());
        EXPECT_THAT(keyFilesIn(0x6003), testing::IsEmpty());
    }

    std::list<sim::File>& keyFilesIn(sim::FileId directory) {
        return card().memory.find({sim::kMasterFile, 0x1000, 0x1000, directory})->children;
    }
};

TEST_F(PinPairKeys, APairsOwnKeysServeItAlone) {
    loginTo(2);
    makeKeys({});
    useKeys();
    EXPECT_EQ(toHex(keyFilesIn(0x6002).front().rules), "47 04 04 04 00 00 00 04 06 06 06 00 00 00 06");
    for (const CK_ULONG other : {0, 5}) {
        loginTo(other);
        EXPECT_THAT(keys(), testing::IsEmpty());
    }
    // Back to the maker: the other pairs' logins must not have harmed its keys, and no other pair
    // could find them to destroy.
    loginTo(2);
    useKeys();
    destroyKeys();
}

TEST_F(PinPairKeys, SharedKeysServeEveryPairWhicheverMadeThem) {
    for (const CK_ULONG maker : {0, 2}) {
        loginTo(maker);
        makeKeys({{CKA_VENDOR_SHARED_BY_PIN_PAIRS, true}});
        for (const CK_ULONG user : {0, 2, 5}) {
            SCOPED_TRACE(testing::Message{} << "made by " << maker << ", used by " << user);
            loginTo(user);
            useKeys();
        }
        // Runs as pair 5, the last user, so a pair that made none of the keys can also delete
        // them. It also clears the ids before the next maker reuses them.
        destroyKeys();
    }
}

}  // namespace
}  // namespace quorlet::test
