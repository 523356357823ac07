/*
 * Gives a test a library context that draws its random bytes and memory from the test itself, and
 * turns sequences of library calls into functions over byte vectors. The constructor publishes the
 * running test in current_, through which the static callbacks reach its entropy script, generator
 * and block map, so only one such object can be in use at a time. The message helpers create an
 * object, initialise it, push the text through feed and collect the result. Failed calls are
 * recorded as expectation failures and do not stop the test.
 */
#include "qv_crypt/fixture.h"

#include <algorithm>
#include <cstdlib>

#include "qv_crypt/context.h"

namespace quorlet::test::gost {
namespace {

// Calls `update(offset, size)` over the whole length, and `midway` once when feeding pieces.
void feed(Feeding feeding, size_t length, size_t unit, auto update, auto midway) {
    if (feeding == Feeding::Whole) return update(size_t{0}, length);
    // The zero tries an empty update in the middle of a message. The rest are scaled by unit, so
    // with 16-byte blocks the pieces are 16, 48, 0, 112 bytes and so on.
    constexpr size_t kUnits[] = {1, 3, 0, 7, 2, 17, 65, 5, 601};
    bool cloned = false;
    // An empty message still takes one turn, with an empty update and the clone. For 100 bytes and
    // unit 1 the offsets run 1, 4, 4, 11, 13, 30, 95, and the clone comes at 95, the first one
    // past 33.
    for (size_t offset = 0, turn = 0; offset < length || !cloned; ++turn) {
        const size_t size = std::min(length - offset, unit * kUnits[turn % std::size(kUnits)]);
        update(offset, size);
        offset += size;
        // The offset is tested first, so the exchange marks the clone as made only on the turn
        // that makes it.
        if (offset >= length / 3 && !std::exchange(cloned, true)) midway();
    }
}

// The clone takes the original's place in the caller's owner, so the pieces that follow show
// whether it took over the whole state.
void replaceByClone(CipherPtr& cipher) {
    EXPECT_QV_OK(qv_crypt_cipher_clone(cipher.get(), out(cipher)));
}

// Whole messages go through the copying call, pieces through the one in place.
Data transform(CipherPtr& cipher, uint32_t mode, const Data& text, Feeding feeding, auto copying,
               auto inPlace) {
    // ECB and CBC are fed whole blocks only, so their pieces are multiples of the block size. The
    // other modes are cut at any byte.
    const bool wholeBlocks = mode == QV_CRYPT_MODE_ECB || mode == QV_CRYPT_MODE_CBC;
    const size_t unit = wholeBlocks ? qv_crypt_cipher_block_size(qv_crypt_cipher_get_alg(cipher.get())) : 1;
    // The copying call fills a buffer of zeros, while the call in place needs the text there to
    // begin with.
    Data result = feeding == Feeding::Whole ? Data(text.size()) : text;
    const auto update = [&](size_t offset, size_t size) {
        // An empty message takes the call in place even when fed whole. The copying call needs no
        // offset, since a whole message arrives in one update at 0.
        EXPECT_QV_OK(feeding == Feeding::Whole && size > 0
                         ? copying(cipher.get(), text.data(), result.data(), size)
                         : inPlace(cipher.get(), result.data() + offset, size));
    };
    feed(feeding, text.size(), unit, update, [&] { replaceByClone(cipher); });
    return result;
}

// Asks `call(out, length)` for the size and for one byte less, neither of which may disturb the real call.
Data sizedOutput(auto call) {
    size_t size = 0;
    EXPECT_QV_OK(call(nullptr, &size));
    Data result(size);
    // The call must report at least one byte, or this would wrap. The refused call has to write
    // the needed size back, and the last call then passes that value.
    size_t length = size - 1;
    EXPECT_EQ(call(result.data(), &length), QV_CRYPT_INVALID_LENGTH);
    EXPECT_EQ(length, size);
    EXPECT_QV_OK(call(result.data(), &length));
    return result;
}

}  // namespace

Data operator+(Data a, const Data& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range must lie within data, as nothing here checks it.
Data slice(const Data& data, size_t offset, size_t size) {
    return {data.data() + offset, data.data() + offset + size};
}

Data reversed(Data data) {
    std::ranges::reverse(data);
    return data;
}

// The digits come with the highest first, so "0102" becomes the bytes 02 01.
Data littleEndian(const char* hexDigits) {
    return reversed(hex(hexDigits));
}

CryptTest::CryptTest() {
    // This has to precede the creation of the context, which may already call back for memory or
    // entropy.
    current_ = this;
    const qv_crypt_config settings = config();
    EXPECT_QV_OK(qv_crypt_create(&settings, out(ctx_)));
}

CryptTest::~CryptTest() {
    // Members outlive the body of the destructor, so the context is released by hand: its blocks
    // must come back while current_ is still set and before the map is checked.
    ctx_.reset();
    EXPECT_TRUE(blocks_.empty()) << "a block has leaked";
    current_ = nullptr;
}

qv_crypt_config CryptTest::config() {
    return {.entropy = drawEntropy, .alloc = allocate, .free = release};
}

// Overwrites the processor features held in the context. CodePathTest does this in its
// constructor, before the test body creates any object.
void CryptTest::restrictCpu(Cpu cpu) {
    ctx_->cpu = cpu;
}

int CryptTest::drawEntropy(uint8_t* buffer, size_t length) {
    ++current_->entropyCalls_;
    auto& script = current_->scriptedEntropy_;
    // An exhausted script is refilled with one random entry of the right length, so both sources
    // go through the code below.
    if (script.empty()) script.push_back(current_->random(length));
    const Data bytes = script.front();
    script.pop_front();
    // An entry of the wrong length fails the draw, which is how an empty one stands for a failure.
    // It is used up all the same.
    if (bytes.size() != length) return -1;
    std::ranges::copy(bytes, buffer);
    return 0;
}

void* CryptTest::allocate(size_t size) {
    auto& countdown = current_->allocationsBeforeFailure_;
    // The old value is compared, so 0 fails the next allocation and 2 lets two through and fails
    // the third. The reset ends the countdown, so just one allocation fails.
    if (countdown && (*countdown)-- == 0) {
        countdown.reset();
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    // The filling is not zero, so code that counts on cleared memory shows itself.
    std::fill_n(block, size, uint8_t{0xA5});
    current_->blocks_[block] = size;
    return block;
}

void CryptTest::release(void* block) {
    auto* bytes = static_cast<uint8_t*>(block);
    // The callback gets no size, so the map supplies it. An unknown block, such as one released
    // twice, makes at() throw. The bytes have to be compared before they are freed.
    const size_t size = current_->blocks_.at(bytes);
    EXPECT_EQ(Data(bytes, bytes + size), Data(size)) << "a block comes back unwiped";
    current_->blocks_.erase(bytes);
    std::free(block);
}

// The seed is fixed, so a test gets the same bytes on each run as long as it draws them in the
// same order.
Data CryptTest::random(size_t size) {
    Data data(size);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(generator_());
    return data;
}

CipherPtr CryptTest::makeCipher(uint32_t algorithm) const {
    CipherPtr cipher;
    EXPECT_QV_OK(qv_crypt_cipher_create(ctx(), algorithm, out(cipher)));
    return cipher;
}

EcKeyPtr CryptTest::makeKey(uint32_t curve, const Data& publicKey, const Data& privateKey) const {
    EcKeyPtr key;
    EXPECT_QV_OK(qv_crypt_ec_key_create(ctx(), QV_CRYPT_KEY_GOST3410, curve, out(key)));
    // With both parts empty the key is left unset, as generateKey needs it; the library refuses to
    // set a key from nothing.
    if (!publicKey.empty() || !privateKey.empty()) {
        EXPECT_QV_OK(qv_crypt_ec_key_set(key.get(), publicKey.data(), publicKey.size(), privateKey.data(),
                                         privateKey.size(), true));
    }
    return key;
}

EcKeyPtr CryptTest::generateKey(uint32_t curve) const {
    EcKeyPtr key = makeKey(curve, {}, {});
    EXPECT_QV_OK(qv_crypt_ec_key_generate(key.get()));
    return key;
}

Data CryptTest::digest(uint32_t id, const Data& message, Feeding feeding) const {
    HashPtr hash;
    EXPECT_QV_OK(qv_crypt_hash_create(ctx(), id, out(hash)));
    EXPECT_QV_OK(qv_crypt_hash_init(hash.get()));
    feed(
        feeding, message.size(), 1,
        [&](size_t offset, size_t size) { qv_crypt_hash_update(hash.get(), message.data() + offset, size); },
        [&] { EXPECT_QV_OK(qv_crypt_hash_clone(hash.get(), out(hash))); });
    return sizedOutput(
        [&](uint8_t* output, size_t* length) { return qv_crypt_hash_final(hash.get(), output, length); });
}

Data CryptTest::hmac(uint32_t hash, const Data& key, const Data& message, Feeding feeding) const {
    HmacPtr object;
    EXPECT_QV_OK(qv_crypt_hmac_create(ctx(), hash, out(object)));
    EXPECT_QV_OK(qv_crypt_hmac_init(object.get(), key.data(), key.size()));
    // Nothing is cloned here, so the pieces all go into one object.
    feed(
        feeding, message.size(), 1,
        [&](size_t offset, size_t size) {
            qv_crypt_hmac_update(object.get(), message.data() + offset, size);
        },
        [] {});
    return sizedOutput(
        [&](uint8_t* output, size_t* length) { return qv_crypt_hmac_final(object.get(), output, length); });
}

Data CryptTest::kdfTree(const Data& key, const Data& label, const Data& seed, uint32_t counterSize,
                        size_t total, size_t offset, size_t length) const {
    // The library takes label and seed as one string, with a zero byte between them.
    const Data data = label + Data{0} + seed;
    Data result(length);
    EXPECT_QV_OK(qv_crypt_kdf_tree(ctx(), key.data(), key.size(), data.data(), data.size(), counterSize,
                                   total, offset, length, result.data()));
    return result;
}

Data CryptTest::encrypt(uint32_t algorithm, const Data& key, const qv_crypt_cipher_params& params,
                        const Data& text, Feeding feeding) const {
    CipherPtr cipher = makeCipher(algorithm);
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_init(cipher.get(), key.data(), key.size(), &params));
    const Data result = transform(cipher, params.mode, text, feeding, qv_crypt_cipher_encrypt_update,
                                  qv_crypt_cipher_encrypt_update_inplace);
    // Only MGM makes a tag. The other modes finish with a null size and add nothing to the text.
    Data tag(params.mode == QV_CRYPT_MODE_MGM ? qv_crypt_cipher_block_size(algorithm) : 0);
    size_t tagSize = tag.size();
    EXPECT_QV_OK(qv_crypt_cipher_encrypt_final(cipher.get(), tag.data(), tag.empty() ? nullptr : &tagSize));
    return result + tag;
}

Data CryptTest::decrypt(uint32_t algorithm, const Data& key, const qv_crypt_cipher_params& params,
                        const Data& text, Feeding feeding) const {
    const size_t tagSize = params.mode == QV_CRYPT_MODE_MGM ? qv_crypt_cipher_block_size(algorithm) : 0;
    // The text must be at least as long as the tag, or this wraps.
    const size_t size = text.size() - tagSize;
    CipherPtr cipher = makeCipher(algorithm);
    EXPECT_QV_OK(qv_crypt_cipher_decrypt_init(cipher.get(), key.data(), key.size(), &params));
    const Data result = transform(cipher, params.mode, slice(text, 0, size), feeding,
                                  qv_crypt_cipher_decrypt_update, qv_crypt_cipher_decrypt_update_inplace);
    // The tag goes to the final call for checking and is not fed as text. Without one, text[size]
    // would lie past the end, hence the null.
    EXPECT_QV_OK(qv_crypt_cipher_decrypt_final(cipher.get(), tagSize > 0 ? &text[size] : nullptr, tagSize));
    return result;
}

Data CryptTest::mac(uint32_t algorithm, const Data& key, const qv_crypt_mac_params& params,
                    const Data& message, Feeding feeding) const {
    CipherPtr cipher = makeCipher(algorithm);
    EXPECT_QV_OK(qv_crypt_mac_init(cipher.get(), key.data(), key.size(), &params));
    const auto update = [&](size_t offset, size_t size) {
        EXPECT_QV_OK(qv_crypt_mac_update(cipher.get(), message.data() + offset, size));
    };
    feed(feeding, message.size(), 1, update, [&] { replaceByClone(cipher); });
    // The buffer is larger than any MAC, and the size written back tells how much of it to keep.
    Data result(2 * QV_CRYPT_MAX_BLOCK_SIZE);
    size_t size = result.size();
    EXPECT_QV_OK(qv_crypt_mac_final(cipher.get(), result.data(), &size));
    return slice(result, 0, size);
}

Data CryptTest::publicKeyOf(const EcKeyPtr& key) {
    return sizedOutput([&](uint8_t* output, size_t* length) {
        return qv_crypt_ec_key_get_public(key.get(), output, length);
    });
}

Data CryptTest::privateKeyOf(const EcKeyPtr& key) {
    return sizedOutput([&](uint8_t* output, size_t* length) {
        return qv_crypt_ec_key_get_private(key.get(), output, length);
    });
}

Data CryptTest::sign(const EcKeyPtr& key, const Data& digest) {
    // Signing runs up to three times here, and a scripted nonce must still be there for the last
    // call, so the two calls that only concern the size must not draw entropy.
    return sizedOutput([&](uint8_t* output, size_t* length) {
        return qv_crypt_ec_sign(key.get(), digest.data(), digest.size(), output, length);
    });
}

qv_crypt_result CryptTest::verify(const EcKeyPtr& key, const Data& digest, const Data& signature) {
    return qv_crypt_ec_verify(key.get(), digest.data(), digest.size(), signature.data(), signature.size());
}

Data CryptTest::vko(uint32_t hash, const EcKeyPtr& key, const Data& peer, const Data& ukm) {
    return sizedOutput([&](uint8_t* output, size_t* length) {
        return qv_crypt_ec_derive_vko(hash, key.get(), peer.data(), peer.size(), ukm.data(), ukm.size(),
                                      output, length);
    });
}

std::vector<CodePath> availableCodePaths() {
    const Cpu cpu = detectCpu();
#ifdef QUORLET_EMULATED_AVX512_PATH
    // This program's AVX-512 kernels are built on portable code, and run on any processor.
    return {{QUORLET_EMULATED_AVX512_PATH, {.clmul = cpu.clmul, .avx2 = cpu.avx2, .avx512 = true}}};
#else
    std::vector<CodePath> paths = {{"Portable", {}}};
    // AVX-512 is left out even where the processor has it, so that the AVX2 kernels get their own
    // run.
    if (cpu.avx2) paths.push_back({"Avx2", {.clmul = cpu.clmul, .avx2 = true}});
    if (cpu.avx512) paths.push_back({"Avx512", cpu});
    return paths;
#endif
}

}  // namespace quorlet::test::gost
