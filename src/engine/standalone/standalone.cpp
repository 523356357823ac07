/*
 * Binds the engine to OpenSSL for programs that drive it by control commands and key URIs.
 * bindStandalone registers the callbacks and creates the state, pkcs11_path loads the library, and
 * after that rand_token and the key loaders can use it. Random bytes come from the session that
 * rand_token opened, under a lock of their own. Destruction undoes this in reverse: session,
 * library, then the shared runtime.
 */
#include "engine/standalone/standalone.h"

#include <openssl/rand.h>

#include <mutex>
#include <optional>
#include <utility>

#include "engine/p11/dealers.h"
#include "engine/runtime.h"
#include "engine/standalone/key_loader.h"
#include "engine/util/callback.h"

namespace quorlet::engine {
namespace {

struct Standalone {
    // Not locked: control commands come before keys are loaded.
    std::optional<Pkcs11Library> library;
    // Guards both the pointer to the session and the drawing from it, so rand_token cannot swap
    // the session in the middle of a draw.
    std::mutex randomLock;
    SessionPtr randomSource;
};

// Owned by the ENGINE, which OpenSSL may destroy after this library's static objects.
constinit Standalone* theStandalone = nullptr;

Standalone& standalone() {
    return *nonNull(theStandalone, Reason::EngineHasNotBeenInitialized);
}

const Pkcs11Library& library() {
    require(standalone().library.has_value(), Reason::NoPkcs11LibraryLoaded);
    return *standalone().library;
}

int rand_bytes(unsigned char* out, int size) {
    require(size >= 0, Reason::InvalidArgument);
    const std::lock_guard lock{standalone().randomLock};
    // Without an earlier rand_token there is no session, and the draw fails even if enable_rand
    // was given.
    generateRandom(*nonNull(standalone().randomSource.get(), Reason::SessionNotSet),
                   {out, static_cast<std::size_t>(size)});
    return 1;
}

constexpr RAND_METHOD kRandMethod{.bytes = callback<rand_bytes>};

void enableRand(ENGINE* engine, std::string_view answer) {
    require(answer == "yes" || answer == "no", Reason::InvalidArgument);
    require(ENGINE_set_RAND(engine, answer == "yes" ? &kRandMethod : nullptr) == 1);
}

void qv_eng_standalone_set_pkcs11_path(const char* path) {
    require(!standalone().library, Reason::ValueHasBeenAlreadySet);
    // If loading throws, the optional stays empty, so the command can be given again with another
    // path.
    standalone().library.emplace(path);
}

void qv_eng_standalone_set_rand_token(std::string_view uri) {
    auto devices = library().devices();
    require(!devices.empty(), Reason::CouldNotFindToken);
    for (const UriAttribute& attribute : qv_eng_p11_uri_parse(uri)) keepMatching(devices, attribute);
    require(!devices.empty(), Reason::CouldNotFindToken);

    // Several tokens may match here, and the first is taken, unlike in load_key, which insists on
    // one. The flags of 0 ask for a read-only session.
    SessionPtr session = library().openSession(devices.front(), 0);
    const std::lock_guard lock{standalone().randomLock};
    standalone().randomSource = std::move(session);
}

// OpenSSL keeps the numbers below ENGINE_CMD_BASE for its own commands.
enum Command : unsigned { kEnableRand = ENGINE_CMD_BASE, kPkcs11Path, kRandToken };

// OpenSSL expects the numbers in rising order and an empty entry at the end.
constexpr ENGINE_CMD_DEFN kCommands[] = {
    {kEnableRand, "enable_rand", "Enable rand method", ENGINE_CMD_FLAG_STRING},
    {kPkcs11Path, "pkcs11_path", "Path to PKCS#11 library", ENGINE_CMD_FLAG_STRING},
    {kRandToken, "rand_token", "Rand token URI", ENGINE_CMD_FLAG_STRING},
    {},
};

int handle_ctrl(ENGINE* engine, int command, long, void* pointer, void (*)()) {
    // Each of these commands needs its string, so a null pointer fails before the command does
    // anything.
    const auto text = [&] { return static_cast<const char*>(nonNull(pointer, Reason::InvalidArgument)); };
    switch (command) {
    case kEnableRand:
        enableRand(engine, text());
        return 1;
    case kPkcs11Path:
        qv_eng_standalone_set_pkcs11_path(text());
        return 1;
    case kRandToken:
        qv_eng_standalone_set_rand_token(text());
        return 1;
    default:
        fail(Reason::WrongCtrl);
    }
}

template <KeyHalf Half>
EVP_PKEY* loadKey(ENGINE*, const char* uri, UI_METHOD* method, void* data) {
    const Pkcs11Library& source = library();
    // release() hands the key to the caller, who must free it.
    return load_key(source, nonNull(uri, Reason::WrongUri), Half, {method, data}).release();
}

int qv_eng_standalone_destroy(ENGINE* engine) noexcept {
    std::unique_ptr<Standalone> state{std::exchange(theStandalone, nullptr)};
    // The session must go before the library is finalised. `state` itself, and with it the loaded
    // file, lasts until the function returns, after engine_destroy.
    state->randomSource.reset();
    const CK_RV rv = state->library ? state->library->finalize() : CKR_OK;
    if (rv != CKR_OK) report(qv_eng_ckr_to_reason(rv));
    // engine_destroy stands first so that it runs even when finalising failed.
    return engine_destroy(engine) && rv == CKR_OK;
}

}  // namespace

int bindStandalone(ENGINE* engine, const char* id) noexcept {
    return guarded(0, [&] {
        require(id == nullptr || std::string_view{id} == kEngineId, Reason::WrongEngineId);
        auto state = std::make_unique<Standalone>();
        require(ENGINE_set_load_privkey_function(engine, callback<loadKey<KeyHalf::Private>, nullptr>) &&
                ENGINE_set_load_pubkey_function(engine, callback<loadKey<KeyHalf::Public>, nullptr>) &&
                ENGINE_set_cmd_defns(engine, kCommands) &&
                ENGINE_set_ctrl_function(engine, callback<handle_ctrl>));
        // Fails if an engine exists already, in which case `state` is freed and theStandalone
        // stays as it was. Once it succeeds, the destroy function is in place and expects
        // theStandalone, so nothing that can fail may come between this and the next line.
        engine_create(engine, qv_eng_standalone_destroy);
        theStandalone = state.release();
        return 1;
    });
}

}  // namespace quorlet::engine
