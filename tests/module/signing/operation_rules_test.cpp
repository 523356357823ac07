// What ends an operation and what does not, and for how long it keeps the card.

#include <algorithm>
#include <future>

#include "support/keys.h"
#include "support/module_test.h"
#include "support/openssl_key.h"
#include "support/operations.h"

namespace quorlet::test {
namespace {

// The helpers act on the current session and share length, so a test that changes session
// redirects them. The ID lets another module instance find the same pair.
class OperationRules : public UserTest {
protected:
    void start() override {
        UserTest::start();
        pair = generatePair(*this, ecPair().with({{CKA_ID, "ec"}}));
    }

    CK_RV signInit() { return p11->C_SignInit(session, Mech{CKM_ECDSA_SHA256}.get(), pair.privateKey); }
    CK_RV verifyInit() { return p11->C_VerifyInit(session, Mech{CKM_ECDSA_SHA256}.get(), pair.publicKey); }
    // length goes in as the room in the buffer and comes out as the length of the signature, so it
    // is set anew before each call.
    CK_RV signInto(CK_BYTE* buffer, CK_ULONG room) {
        length = room;
        return p11->C_Sign(session, in(data), lengthOf(data), buffer, &length);
    }
    // Ends the operation if there is one.
    bool hadOperation() {
        // C_DigestInit is the probe: it is refused if an operation is active and otherwise starts
        // one itself. Either way one is now running, and the next call, refused for its mechanism,
        // ends it. The loops below rely on this to start again in the same session.
        const bool active = p11->C_DigestInit(session, Mech{CKM_SHA256}.get()) == CKR_OPERATION_ACTIVE;
        EXPECT_EQ(p11->C_SignInit(session, Mech{CKM_SHA256}.get(), 0), CKR_MECHANISM_INVALID);
        EXPECT_FALSE(service.isReserved());
        return active;
    }

    KeyPair pair;
    const Blob data = blob("message");
    Blob out = Blob(100);
    CK_ULONG length = 0;
};

TEST_F(OperationRules, AskingForTheLengthTakesNoDataAndKeepsTheOperation) {
    ASSERT_OK(signInit());
    clearLog();
    EXPECT_OK(signInto(nullptr, 0));
    EXPECT_EQ(length, 64U);
    // Room for 63 bytes is one too few. Like the null buffer, this reports 64, sends nothing and
    // leaves the operation able to sign.
    EXPECT_EQ(signInto(out.data(), 63), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64U);
    EXPECT_TRUE(sentExactly({}));

    ASSERT_OK(signInto(out.data(), 100));
    EXPECT_OK(tryVerify(*this, CKM_ECDSA_SHA256, pair.publicKey, data, BlobView{out}.first(length)));
    EXPECT_EQ(signInto(out.data(), 100), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(OperationRules, ACallOfAnotherFamilyOrModeLeavesTheOperationRunning) {
    ASSERT_OK(signInit());
    EXPECT_EQ(signInit(), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_VerifyUpdate(session, in(data), 1), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_DigestUpdate(session, in(data), 1), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(tryGenerateKey(*this, CKM_AES_KEY_GEN, {{CKA_VALUE, "x"}}), CKR_TEMPLATE_INCONSISTENT);
    // C_Sign, even when it only asks for the length, fixes the operation to a single call, so
    // C_SignUpdate is refused and C_Sign still works. Below, an empty update fixes the other mode,
    // which C_SignFinal finishes.
    ASSERT_OK(signInto(nullptr, 0));
    EXPECT_EQ(p11->C_SignUpdate(session, in(data), 1), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_OK(signInto(out.data(), 100));

    ASSERT_OK(signInit());
    ASSERT_OK(p11->C_SignUpdate(session, nullptr, 0));
    EXPECT_EQ(signInto(out.data(), 100), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_OK(p11->C_SignFinal(session, out.data(), &length));
}

TEST_F(OperationRules, ABadArgumentEndsTheOperation) {
    const auto signing = [&] { return signInit(); };
    const auto verifying = [&] { return verifyInit(); };
    const auto digesting = [&] { return p11->C_DigestInit(session, Mech{CKM_GOSTR3411}.get()); };
    // The length of a signature is judged before its pointer: null with length 0 is out of range,
    // null with 64 is a bad argument. A null length pointer ends the operation, whereas a null
    // buffer only asks for the length.
    const struct {
        std::function<CK_RV()> init, call;
        CK_RV rv;
    } cases[] = {
        {signing, [&] { return p11->C_Sign(session, nullptr, 5, out.data(), &length); }, CKR_ARGUMENTS_BAD},
        {signing, [&] { return p11->C_SignUpdate(session, nullptr, 5); }, CKR_ARGUMENTS_BAD},
        {signing, [&] { return p11->C_SignFinal(session, out.data(), nullptr); }, CKR_ARGUMENTS_BAD},
        {verifying, [&] { return p11->C_Verify(session, in(data), 1, nullptr, 0); }, CKR_SIGNATURE_LEN_RANGE},
        {verifying, [&] { return p11->C_Verify(session, in(data), 1, nullptr, 64); }, CKR_ARGUMENTS_BAD},
        {verifying, [&] { return p11->C_VerifyFinal(session, out.data(), 63); }, CKR_SIGNATURE_LEN_RANGE},
        {verifying, [&] { return p11->C_VerifyFinal(session, out.data(), 64); }, CKR_SIGNATURE_INVALID},
        {digesting, [&] { return p11->C_Digest(session, in(data), 1, out.data(), nullptr); },
         CKR_ARGUMENTS_BAD},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        ASSERT_OK(row.init());
        EXPECT_EQ(row.call(), row.rv);
        EXPECT_FALSE(hadOperation());
    }
}

TEST_F(OperationRules, AParameterNeedsBothItsPointerAndItsLength) {
    for (CK_MECHANISM mechanism :
         {CK_MECHANISM{CKM_ECDSA_SHA256, nullptr, 4}, CK_MECHANISM{CKM_ECDSA_SHA256, &length, 0}}) {
        EXPECT_EQ(p11->C_SignInit(session, &mechanism, pair.privateKey), CKR_MECHANISM_PARAM_INVALID);
    }
}

TEST_F(OperationRules, ALogoutEndsASignatureButNotAVerification) {
    const CK_SESSION_HANDLE other = session;
    ASSERT_OK(signInit());
    openSession();
    ASSERT_OK(signInit());
    logout();
    // The session that was current at the logout has already lost its operation. The other one
    // learns of it at its next call, which reports the missing login and ends the operation.
    EXPECT_EQ(signInto(out.data(), 100), CKR_OPERATION_NOT_INITIALIZED);
    session = other;
    EXPECT_EQ(signInto(out.data(), 100), CKR_USER_NOT_LOGGED_IN);
    EXPECT_FALSE(hadOperation());

    login();
    ASSERT_OK(verifyInit());
    logout();
    EXPECT_TRUE(hadOperation());
}

TEST_F(OperationRules, AKeyThatGoesTakesTheOperationWithIt) {
    ASSERT_OK(signInit());
    destroy(pair.privateKey);
    EXPECT_EQ(signInto(out.data(), 100), CKR_KEY_HANDLE_INVALID);
    EXPECT_FALSE(hadOperation());

    Client other{secondModule()};
    other.reconnect();
    other.login();
    other.destroy(other.findOne({{CKA_CLASS, CKO_PUBLIC_KEY}}));
    EXPECT_EQ(verifyInit(), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(OperationRules, ACardPulledInMidChainEndsEverythingCleanly) {
    const Blob message = countingBytes(600);
    ASSERT_OK(p11->C_DigestInit(session, Mech{CKM_GOSTR3411}.get()));
    // Of 600 bytes, two pieces of 224 are sent and 152 held, so the token is in mid-chain when the
    // card goes.
    ASSERT_OK(p11->C_DigestUpdate(session, in(message), lengthOf(message)));
    service.pullCard();
    settle();
    EXPECT_EQ(p11->C_DigestFinal(session, out.data(), &length), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(OperationRules, ASessionKeyHoldsTheCardOnlyWhileTheTokenHashes) {
    const Blob point = attribute(generatePair(*this, gostPair()).publicKey, CKA_VALUE).bytes();
    const auto key = create(gostPublicKey(oids::kCryptoProA, oids::kStreebog256, point));
    for (const bool onToken : {false, true}) {
        // An empty parameter leaves the hash to the token, which keeps the card reserved; the OID
        // moves the hash into software. hadOperation then also checks that the card is free again.
        const Mech mechanism{CKM_GOSTR3410_WITH_GOSTR3411_12_256, onToken ? Blob{} : oids::kStreebog256};
        ASSERT_OK(p11->C_VerifyInit(session, mechanism.get(), key));
        EXPECT_EQ(service.isReserved(), onToken);
        EXPECT_TRUE(hadOperation());
    }
}

using SigningThreads = OperationRules;

TEST_F(SigningThreads, ASignatureIsOneTransactionAfterWhichAnotherProcessGetsTheCard) {
    Client other{secondModule()};
    other.reconnect();
    other.login();
    const KeyPair theirs = findPair(other, "ec");

    clearLog();
    ASSERT_OK(signInit());
    // The other module has to wait in SCardBeginTransaction while this signature holds the card.
    // The loop below waits for that second call, so the data is handed over while the other side
    // is already queuing.
    auto waiting = std::async(std::launch::async,
                              [&] { return trySign(other, CKM_ECDSA_SHA256, theirs.privateKey, data); });
    while (std::ranges::count(service.calls(), "SCardBeginTransaction") < 2) std::this_thread::yield();
    ASSERT_OK(p11->C_SignUpdate(session, in(data), lengthOf(data)));
    EXPECT_EQ(countSent("00 2A *"), 0U);

    length = lengthOf(out);
    EXPECT_OK(p11->C_SignFinal(session, out.data(), &length));
    // get returns only when the other signature is done, so the counts that follow are final: one
    // transaction for each side.
    EXPECT_OK(waiting.get());
    EXPECT_EQ(std::ranges::count(service.calls(), "SCardBeginTransaction"), 2);
    EXPECT_EQ(std::ranges::count(service.calls(), "SCardEndTransaction"), 2);
}

TEST_F(SigningThreads, SessionsOfOneSlotSignAtOnceEachWithItsOwnKey) {
    // Each thread opens its own session and relies on the login made by the fixture. A signature
    // made under another thread's key would fail its judge and bring the count below 20.
    const auto signMany = [&](KeyPair own, const OpenSslKey& judge) {
        Client thread;
        thread.openSession();
        int valid = 0;
        for (std::uint8_t round = 0; round < 20; ++round) {
            const Blob message = countingBytes(10, round);
            valid +=
                judge.verifies(message, sign(thread, CKM_ECDSA_SHA256, own.privateKey, message), {"SHA256"});
        }
        return valid;
    };
    std::vector<std::future<int>> threads;
    for (int i = 0; i < 4; ++i) {
        const KeyPair own = generatePair(*this, ecPair());
        // std::async keeps copies of its arguments, so the reference to judge stays valid although
        // the key is a temporary here.
        threads.push_back(
            std::async(std::launch::async, signMany, own, OpenSslKey::of(*this, own.publicKey)));
    }
    for (auto& thread : threads) EXPECT_EQ(thread.get(), 20);
}

}  // namespace
}  // namespace quorlet::test
