// A token that restricts the import of keys. No known model says that it does, so the test has a Slot of its
// own and changes that slot's record of the token.
#include "core/process_random.h"
#include "operations/keys/key_creation.h"
#include "qv_crypt/owners.h"
#include "slots/slot.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test {
namespace {

// The base class supplies the simulated token, and this fixture opens a second slot on the same
// reader. Both tests call import, which runs only the check of a new object's template.
class RestrictedImport : public ModuleTest {
protected:
    void start() override {
        createProcessRandom();
        const qv_crypt_config config;
        ASSERT_EQ(qv_crypt_create(&config, qv_crypt::out(context_)), QV_CRYPT_OK);
        own.emplace(0, std::string{sim::kReader}, std::make_unique<NativeMutex>(),
                    SlotServices{applicationLock_, handles_, context_.get()});
        session_ = &own->openSession(false);
        // The restriction is set by hand after the session is opened and before the first import.
        own->features().keyImportRestricted = true;
        const TransactionGuard transaction{*own};
        own->auth().login(LoginRole::User, asBytes(kUserPin));
    }
    void TearDown() override {
        // The slot was given the lock, the handles and the context of this fixture, so it has to
        // go first, while these and the random state still exist. After this session_ points to
        // nothing.
        own.reset();
        destroyProcessRandom();
        ModuleTest::TearDown();
    }

    CK_RV import(const Attributes& key) {
        const Attributes onToken = key.with({{CKA_TOKEN, true}});
        const TransactionGuard transaction{*own};
        // This stands outside the try block, so an unusable session fails the test and is not
        // mistaken for a refused template.
        own->checkSessionUsable();
        try {
            checkNewObjectTemplate(*session_, BaseTemplate{onToken.data(), onToken.size()});
            return CKR_OK;
        } catch (const AppException& refusal) {
            return refusal.getRv();
        }
    }

    const Attributes aes = secretKey(CKK_AES, countingBytes(32));
    const Attributes magma = secretKey(CKK_MAGMA, countingBytes(32));
    const Attributes gost = gostPrivateKey(oids::kCryptoProA, oids::kGost94, countingBytes(32));

private:
    NativeMutex applicationLock_;
    LiveCardHandles handles_;
    qv_crypt::ContextPtr context_;
    Session* session_ = nullptr;

protected:
    // Declared after the members it uses, so it would also be destroyed before them if TearDown
    // had not emptied it.
    std::optional<Slot> own;
};

TEST_F(RestrictedImport, PlainGostKeysAreNotEvenOffered) {
    EXPECT_EQ(import(magma), CKR_TEMPLATE_INCONSISTENT);
    EXPECT_EQ(import(gost), CKR_TEMPLATE_INCONSISTENT);
    // The refusal has to come from the template alone, before any such command is sent.
    EXPECT_EQ(countSent("00 E0 *"), 0U);
    // Without CKA_VALUE the same template passes, so it is the plain value that is refused and not
    // the key type.
    EXPECT_OK(import(magma.without(CKA_VALUE)));
    EXPECT_OK(import(aes));
}

TEST_F(RestrictedImport, TheTokensRefusalIsBlamedOnTheTemplate) {
    own->features().trustedStorage = false;
    // The status 69 85 blames the template for each key, but 6A 80 does so only for the GOST keys;
    // for AES it remains a device error.
    const std::tuple<Attributes, const char*, CK_RV> cases[] = {
        {aes, "69 85", CKR_TEMPLATE_INCONSISTENT},   {aes, "6A 80", CKR_DEVICE_ERROR},
        {magma, "69 85", CKR_TEMPLATE_INCONSISTENT}, {magma, "6A 80", CKR_TEMPLATE_INCONSISTENT},
        {gost, "69 85", CKR_TEMPLATE_INCONSISTENT},  {gost, "6A 80", CKR_TEMPLATE_INCONSISTENT},
    };
    for (const auto& [key, status, rv] : cases) {
        service.injectOn("00 24 *", Fault::answer(status));
        EXPECT_EQ(import(key), rv) << status;
    }
    // Six imports must have sent exactly six of these commands, so each import asks the token once
    // and does not repeat after a refusal.
    EXPECT_EQ(countSent("00 24 *"), std::size(cases));
}

}  // namespace
}  // namespace quorlet::test
