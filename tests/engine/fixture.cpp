/*
 * Wraps OpenSSL's multi-step calls into single functions for the tests, and builds DER by hand for
 * the inputs that the library would not write. An operation on a key goes through two helpers: one
 * prepares a context with its options and peer, the other asks for the size and then for the
 * bytes. Failures come back as null, an empty optional or an empty Blob, and the reasons stay in
 * OpenSSL's error queue until takeReasons drains it. A test should therefore read the reasons
 * before its next step adds more.
 */
#include "engine/fixture.h"

namespace quorlet::test::evp {
namespace {

// Sets the options in their order and stops at the first refusal. OpenSSL answers an unknown
// option with a negative number, hence the test for more than 0. With no options it succeeds.
bool apply(EVP_PKEY_CTX* context, const Options& options) {
    return std::ranges::all_of(options, [&](const auto& option) {
        return EVP_PKEY_CTX_ctrl_str(context, option.first.c_str(), option.second.c_str()) > 0;
    });
}

// Initialises before it sets options, as they apply to an operation already chosen, and adds the
// peer last. The first failure skips the rest and gives null.
PkeyContext start(int (*init)(EVP_PKEY_CTX*), EVP_PKEY* key, const Options& options,
                  EVP_PKEY* peer = nullptr) {
    PkeyContext context{EVP_PKEY_CTX_new(key, nullptr)};
    const bool started = context && init(context.get()) == 1 && apply(context.get(), options) &&
                         (peer == nullptr || EVP_PKEY_derive_set_peer(context.get(), peer) == 1);
    return started ? std::move(context) : nullptr;
}

// Asks for the size first.
template <typename Run, typename... Input>
std::optional<Blob> output(Run run, const PkeyContext& context, Input... input) {
    // A null context gives nothing, so the result of start can be passed in unchecked. The first
    // size may be an upper bound; the second call stores the true one, and the buffer is cut to
    // it.
    std::size_t size = 0;
    if (!context || run(context.get(), nullptr, &size, input...) != 1) return {};
    Blob out(size);
    if (run(context.get(), out.data(), &size, input...) != 1) return {};
    out.resize(size);
    return out;
}

}  // namespace

std::vector<std::string> takeReasons() {
    std::vector<std::string> reasons;
    // ERR_get_error takes the oldest error off the queue and gives 0 once it is empty. A reason
    // with no registered text is given as its decimal number.
    while (const unsigned long error = ERR_get_error()) {
        const char* text = ERR_reason_error_string(error);
        reasons.push_back(text != nullptr ? text : std::to_string(ERR_GET_REASON(error)));
    }
    return reasons;
}

Blob join(std::initializer_list<Blob> parts) {
    Blob whole;
    for (const Blob& part : parts) whole.insert(whole.end(), part.begin(), part.end());
    return whole;
}

// The length takes the shortest form: 5 bytes give 05, 200 give 81 C8 and 300 give 82 01 2C. The
// content must be under 65536 bytes, since no form here has more than two length bytes.
Blob der(std::uint8_t tag, std::initializer_list<Blob> content) {
    const Blob value = join(content);
    const auto high = static_cast<std::uint8_t>(value.size() >> 8);
    const auto low = static_cast<std::uint8_t>(value.size());
    return join({{tag},
                 high != 0     ? Blob{0x82, high, low}
                 : low >= 0x80 ? Blob{0x81, low}
                               : Blob{low},
                 value});
}

Blob oid(const char* dotted) {
    const engine::ObjectPtr object{OBJ_txt2obj(dotted, 1)};
    // These bytes belong to `object`, so they are copied before it goes.
    const std::uint8_t* bytes = OBJ_get0_data(object.get());
    return der(0x06, {Blob(bytes, bytes + OBJ_length(object.get()))});
}

// Leaves out the outer SEQUENCE, so that a caller can put the fields under another tag. The 0x00
// says that the BIT STRING has no unused bits.
Blob publicKeyFields(const char* algorithm, std::initializer_list<Blob> parameters, const Blob& point) {
    return join(
        {der(0x30, {oid(algorithm), der(0x30, parameters)}), der(0x03, {{0x00}, der(0x04, {point})})});
}

PkeyPtr readPublicKey(const Blob& subjectPublicKeyInfo) {
    const std::uint8_t* next = subjectPublicKeyInfo.data();
    return PkeyPtr{d2i_PUBKEY(nullptr, &next, static_cast<long>(subjectPublicKeyInfo.size()))};
}

Blob writePublicKey(const EVP_PKEY* key) {
    // A null pointer makes i2d_PUBKEY allocate the buffer, which `owner` then frees. A negative
    // size, its sign of failure, becomes an empty Blob.
    std::uint8_t* bytes = nullptr;
    const int size = i2d_PUBKEY(key, &bytes);
    const engine::BlockPtr owner{bytes};
    return {bytes, bytes + std::max(size, 0)};
}

PkeyPtr generate(int type, const Options& options) {
    const PkeyContext context{EVP_PKEY_CTX_new_id(type, nullptr)};
    // Stays null if a step before the generation fails, and so does the result.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(context.get()) == 1 && apply(context.get(), options))
        EVP_PKEY_keygen(context.get(), &key);
    return PkeyPtr{key};
}

std::optional<Blob> sign(EVP_PKEY* key, const Blob& digest, const Options& options) {
    return output(EVP_PKEY_sign, start(EVP_PKEY_sign_init, key, options), digest.data(), digest.size());
}

std::optional<Blob> encrypt(EVP_PKEY* key, const Blob& in, const Options& options, EVP_PKEY* peer) {
    return output(EVP_PKEY_encrypt, start(EVP_PKEY_encrypt_init, key, options, peer), in.data(), in.size());
}

std::optional<Blob> decrypt(EVP_PKEY* key, const Blob& in, const Options& options, EVP_PKEY* peer) {
    return output(EVP_PKEY_decrypt, start(EVP_PKEY_decrypt_init, key, options, peer), in.data(), in.size());
}

std::optional<Blob> derive(EVP_PKEY* key, EVP_PKEY* peer, const Options& options) {
    return output(EVP_PKEY_derive, start(EVP_PKEY_derive_init, key, options, peer));
}

// The number is passed on as it is, so a test can tell a signature that does not match, 0, from an
// operation that failed, below 0.
int verify(EVP_PKEY* key, const Blob& digest, const Blob& signature, const Options& options) {
    const PkeyContext context = start(EVP_PKEY_verify_init, key, options);
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size());
}

MdContext startDigest(const char* name) {
    MdContext context{EVP_MD_CTX_new()};
    EXPECT_EQ(EVP_DigestInit_ex(context.get(), EVP_get_digestbyname(name), nullptr), 1) << name;
    return context;
}

Blob finishDigest(EVP_MD_CTX* context, const Blob& data) {
    Blob value(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    const bool done = EVP_DigestUpdate(context, data.data(), data.size()) == 1 &&
                      EVP_DigestFinal_ex(context, value.data(), &size) == 1;
    // A failure leaves an empty value, which cannot be mistaken for a digest.
    value.resize(done ? size : 0);
    return value;
}

}  // namespace quorlet::test::evp
