// The engine's control commands and pkcs11: URIs, with the module as its library.

#include "engine/standalone/standalone.h"

#include <openssl/rand.h>
#include <openssl/ui.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/fixture.h"
#include "support/keys.h"
#include "support/module_test.h"

namespace quorlet::test::evp {
namespace {

const std::string kPin{kUserPin};

// The token has the key pair "first" (ID 0A 3B) and only the private key of "second". The module is not
// initialised.
class EngineStandalone : public UserTest {
protected:
    void SetUp() override {
        UserTest::SetUp();
        // Both pairs are token objects, so they outlive the finalize() below, which would take
        // session objects with it.
        generatePair(*this,
                     gostPair().with({{CKA_TOKEN, true}, {CKA_ID, hex("0A 3B")}, {CKA_LABEL, "first"}}));
        const KeyPair second =
            generatePair(*this, gostPair().with({{CKA_TOKEN, true}, {CKA_ID, "b"}, {CKA_LABEL, "second"}}));
        destroy(second.publicKey);
        finalize();
        ERR_clear_error();
        ASSERT_EQ(engine::bindStandalone(qv, "qvengine"), 1);
        makeDefault(qv);
    }

    void TearDown() override {
        unload();
        UserTest::TearDown();
    }

    // qv is nulled as it is freed, so TearDown may call this again after a test has. The engine
    // resigns as the default before its reference is dropped.
    void unload() {
        if (qv == nullptr) return;
        resignDefault(qv);
        ENGINE_free(std::exchange(qv, nullptr));
        EXPECT_EQ(qv_eng_get_engine(), nullptr);
        ERR_clear_error();
    }

    // The final 0 makes an unknown command name an error instead of a silent success.
    bool command(const char* name, const char* value) {
        return ENGINE_ctrl_cmd_string(qv, name, value, 0) == 1;
    }
    void loadModule() { ASSERT_TRUE(command("pkcs11_path", BuiltModule::path())); }

    // The user, if asked, gives `answer`.
    PkeyPtr privateKey(const std::string& uri, std::string answer = "") {
        const Owner<UI_METHOD, UI_destroy_method> user{UI_create_method("test")};
        // OpenSSL takes a plain function pointer here, so the lambda captures nothing and the
        // answer travels as the UI's user data. UI_set_result returns 0 on success while a reader
        // returns 1, hence the comparison.
        UI_method_set_reader(user.get(), [](UI* ui, UI_STRING* question) -> int {
            return UI_set_result(ui, question, static_cast<const char*>(UI_get0_user_data(ui))) == 0;
        });
        return PkeyPtr{ENGINE_load_private_key(qv, uri.c_str(), user.get(), answer.data())};
    }

    ENGINE* qv = ENGINE_new();
};

TEST_F(EngineStandalone, LoadsAKeyWithAPinFromEachSource) {
    loadModule();
    const auto file =
        std::filesystem::path{testing::TempDir()} / ("pin" + std::to_string(std::random_device{}()));
    // Binary mode keeps the CR LF as written. The temporary stream closes with the statement,
    // before the engine reads the file.
    std::ofstream{file, std::ios::binary} << kPin << "\r\nsecond line\n";
    const PkeyPtr publicKey{ENGINE_load_public_key(qv, "pkcs11:object=first;type=private", nullptr, nullptr)};
    ASSERT_NE(publicKey, nullptr);

    // The PIN comes from the URI, then the file, then the user; the empty answers keep the first
    // two from relying on the prompt. %0a%3B decodes to the ID 0A 3B.
    const std::pair<std::string, std::string> cases[] = {
        {"pkcs11:token=Simulated%20token;id=%0a%3B;type=private?pin-value=" + kPin, ""},
        {"pkcs11:manufacturer=Ulmex%20Co.;object=first?pin-source=file:" + file.string(), ""},
        {"pkcs11:object=first", kPin},
    };
    for (const auto& [uri, answer] : cases) {
        const auto key = privateKey(uri, answer);
        ASSERT_NE(key, nullptr) << uri << testing::PrintToString(takeReasons());
        EXPECT_EQ(verify(publicKey.get(), Blob(32, 1), sign(key.get(), Blob(32, 1)).value()), 1);
        // While the user is logged in, no PIN is asked for.
        EXPECT_NE(privateKey("pkcs11:object=first"), nullptr);
        // PKCS #11 shares the login state among all of a program's sessions with a token, so
        // logging out through a new session ends the engine's login too and the next case needs
        // its own PIN.
        openSession();
        logout();
        p11->C_CloseSession(session);
    }
    std::filesystem::remove(file);
}

TEST_F(EngineStandalone, SaysWhyAUriGivesNoKey) {
    EXPECT_EQ(privateKey("pkcs11:"), nullptr);
    EXPECT_REASON("no_pkcs11_library_loaded");
    loadModule();
    // The wrong_uri entries fail on form: %0 lacks a digit, %0g has a bad one, pin-value stands in
    // the path and id in the query. Further down, "Simulated" is not the whole label "Simulated
    // token", and a bare "pkcs11:" fits both private keys.
    const std::pair<const char*, const char*> cases[] = {
        {"pkcs12:", "wrong_uri"},
        {"pkcs11:object=first;", "wrong_uri"},
        {"pkcs11:?pin-value=1", "wrong_uri"},
        {"pkcs11:pin-value=1", "wrong_uri"},
        {"pkcs11:object=first?id=1", "wrong_uri"},
        {"pkcs11:id=%0", "wrong_uri"},
        {"pkcs11:id=%0g", "wrong_uri"},
        {"pkcs11:type=cert", "wrong_uri"},
        {"pkcs11:type=public", "wrong_uri"},
        {"pkcs11:type=%70rivate", "wrong_uri"},
        {"pkcs11:object=first?pin-source=/etc/pin", "wrong_uri"},
        {"pkcs11:token=Simulated", "could_not_find_token"},
        {"pkcs11:object=first?pin-value=1&pin-source=file:a", "ambiguous_p11_uri"},
        {"pkcs11:object=first?pin-value=87654321", "pkcs11_pin_incorrect"},
        {"pkcs11:", "ambiguous_p11_uri"},
        {"pkcs11:object=third", "could_not_find_private_key"},
        {"pkcs11:object=second", "could_not_find_public_key"},
    };
    for (const auto& [uri, reason] : cases) {
        EXPECT_EQ(privateKey(uri, kPin), nullptr) << uri;
        EXPECT_REASON(reason) << uri;
    }
}

TEST_F(EngineStandalone, DrawsRandomBytesFromTheFirstTokenThatMatches) {
    // Two tokens now carry the same label, so a key URI naming it is ambiguous, while rand_token
    // below accepts it.
    service.addReader("Second reader");
    service.insertCard(sim::makeToken(), "Second reader");
    loadModule();
    EXPECT_EQ(privateKey("pkcs11:token=Simulated%20token;object=first", kPin), nullptr);
    EXPECT_REASON("ambiguous_p11_uri");

    EXPECT_FALSE(command("enable_rand", "true"));
    ASSERT_TRUE(command("enable_rand", "yes"));
    std::uint8_t bytes[16];
    EXPECT_EQ(ENGINE_get_RAND(qv)->bytes(bytes, sizeof bytes), 0);
    EXPECT_REASON("session_not_set");
    EXPECT_FALSE(command("rand_token", "pkcs11:object=first"));
    EXPECT_REASON("unsupported_attr_type");

    ASSERT_TRUE(command("rand_token", "pkcs11:token=Simulated%20token"));
    // Clearing the log leaves only what the draw sends. 00 84 is the ISO 7816 command GET
    // CHALLENGE, which asks the card for random bytes.
    clearLog();
    EXPECT_EQ(ENGINE_get_RAND(qv)->bytes(bytes, sizeof bytes), 1);
    EXPECT_TRUE(sent({"00 84 00 00 *"}));
    ASSERT_TRUE(command("enable_rand", "no"));
    EXPECT_EQ(ENGINE_get_RAND(qv), nullptr);
}

TEST_F(EngineStandalone, LoadsOneLibraryAndFinalisesIt) {
    EXPECT_FALSE(command("pkcs11_path", "/no/such/library"));
    EXPECT_REASON("could_not_load_library");
    loadModule();
    EXPECT_FALSE(command("pkcs11_path", BuiltModule::path()));
    EXPECT_REASON("value_has_been_already_set");
    unload();
    // p11 is the same loaded module, so this error shows that releasing the engine finalised it.
    EXPECT_EQ(p11->C_CloseAllSessions(slot), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(EngineStandalone, LeavesALibraryThatTheProgramInitialised) {
    // The program initialises the module before the engine loads it, so the last call must still
    // find it running.
    initialize();
    loadModule();
    unload();
    EXPECT_OK(p11->C_CloseAllSessions(slot));
}

}  // namespace
}  // namespace quorlet::test::evp
