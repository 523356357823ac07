// qv_crypt: the GOST ciphers, MACs, hashes, key derivations, key wraps and elliptic-curve operations, as
// plain functions over a context.
//
// Conventions:
// - No function throws. Those that can fail return a qv_crypt_result.
// - An object is made by its *_create function and released by its *_free function, which accepts null and
//   wipes what the object held. It takes its memory from its context and must be freed before it. owners.h
//   has owning pointers for all of them.
// - A context may be shared by threads. So may a TLSTREE object, and an EC key once it is set.
// - A function with an in/out length takes the capacity of the output and stores the size of the result.
//   A null output only asks for that size; a smaller capacity gives QV_CRYPT_INVALID_LENGTH and changes
//   nothing. MACs and MGM tags are the exception: they are cut to the capacity.
// - Elliptic-curve numbers (keys, digests, UKMs, r and s) are little-endian byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

enum qv_crypt_result : unsigned {
    QV_CRYPT_OK = 0,
    QV_CRYPT_NOT_INITIALIZED = 1,      // no operation, another operation, or no key
    QV_CRYPT_ALREADY_INITIALIZED = 2,  // reserved; never returned
    QV_CRYPT_INVALID_ARGUMENT = 3,
    QV_CRYPT_RNG_ERROR = 4,
    QV_CRYPT_BAD_ALG = 5,
    QV_CRYPT_OUT_OF_MEMORY = 6,
    QV_CRYPT_INVALID_LENGTH = 7,
    QV_CRYPT_FATAL = 8,               // a computed value that cannot occur for valid input
    QV_CRYPT_UNSUPPORTED_ALG = 9,     // reserved for a key of another type; there is only one
    QV_CRYPT_INVALID_KEY = 10,        // also a wrapped key whose check value does not match
    QV_CRYPT_INVALID_SIGNATURE = 11,  // also an MGM tag that does not match
    QV_CRYPT_INVALID_PARAMSET = 12,
    QV_CRYPT_NOT_PADDED = 13,
    QV_CRYPT_UNSUPPORTED_MODE = 14,
    QV_CRYPT_OVERLAPPED_DATA = 15,
    QV_CRYPT_RNG_NOT_INITIALIZED = 16,  // the context has no entropy callback
    QV_CRYPT_INTERNAL = 17,             // a lock could not be taken
};

// Every cipher key, KEK, wrapped key and derived key has this size.
inline constexpr size_t QV_CRYPT_KEY_SIZE = 32;
inline constexpr size_t QV_CRYPT_MAX_BLOCK_SIZE = 16;
inline constexpr size_t QV_CRYPT_MAX_IV_SIZE = 64;
inline constexpr size_t QV_CRYPT_MAX_DIGEST_SIZE = 64;

// ---- Context ----

struct qv_crypt_ctx;

// Fills the buffer with entropy and returns 0, or returns anything else for a failure.
using qv_crypt_entropy_fn = int (*)(uint8_t* buffer, size_t length);

struct qv_crypt_config {
    // Seeds the generator and supplies signature nonces. Without it, ciphers, MACs, key wraps, key generation
    // and signing give QV_CRYPT_RNG_NOT_INITIALIZED.
    qv_crypt_entropy_fn entropy = nullptr;
    // Supplies private keys; null means `entropy`.
    qv_crypt_entropy_fn keygen_entropy = nullptr;
    // Both or neither (then malloc and free). Blocks must be aligned as malloc aligns them.
    void* (*alloc)(size_t size) = nullptr;
    void (*free)(void* block) = nullptr;
};

qv_crypt_result qv_crypt_create(const qv_crypt_config* config, qv_crypt_ctx** out_ctx);
void qv_crypt_free(qv_crypt_ctx* ctx);

// Bytes from the context's CTR_DRBG (NIST SP 800-90A over Kuznyechik).
qv_crypt_result qv_crypt_random(qv_crypt_ctx* ctx, uint8_t* out, size_t length);

// ---- Hashes ----

struct qv_crypt_hash;

inline constexpr uint32_t QV_CRYPT_HASH_GOST94 = 0;  // GOST R 34.11-94, CryptoPro parameter set
inline constexpr uint32_t QV_CRYPT_HASH_STREEBOG_256 = 1;
inline constexpr uint32_t QV_CRYPT_HASH_STREEBOG_512 = 2;
inline constexpr uint32_t QV_CRYPT_HASH_GOST94_TEST = 3;  // GOST R 34.11-94, test parameter set

// Both are 0 for an unknown id.
size_t qv_crypt_hash_digest_size(uint32_t hash_id);
size_t qv_crypt_hash_block_size(uint32_t hash_id);

// A new object needs qv_crypt_hash_init, and so does one that has given its digest; without it, final gives
// QV_CRYPT_NOT_INITIALIZED.
qv_crypt_result qv_crypt_hash_create(qv_crypt_ctx* ctx, uint32_t hash_id, qv_crypt_hash** out_hash);
qv_crypt_result qv_crypt_hash_clone(const qv_crypt_hash* hash, qv_crypt_hash** out_hash);
void qv_crypt_hash_free(qv_crypt_hash* hash);
qv_crypt_result qv_crypt_hash_init(qv_crypt_hash* hash);
void qv_crypt_hash_update(qv_crypt_hash* hash, const uint8_t* data, size_t length);
qv_crypt_result qv_crypt_hash_final(qv_crypt_hash* hash, uint8_t* out, size_t* in_out_length);

// Writes qv_crypt_hash_digest_size(hash_id) bytes: none for an unknown id.
void qv_crypt_hash_oneshot(uint32_t hash_id, const uint8_t* data, size_t length, uint8_t* out);

// ---- HMAC and key derivation (R 50.1.113-2016) ----

struct qv_crypt_hmac;

qv_crypt_result qv_crypt_hmac_create(qv_crypt_ctx* ctx, uint32_t hash_id, qv_crypt_hmac** out_hmac);
void qv_crypt_hmac_free(qv_crypt_hmac* hmac);
qv_crypt_result qv_crypt_hmac_init(qv_crypt_hmac* hmac, const uint8_t* key, size_t key_length);
void qv_crypt_hmac_update(qv_crypt_hmac* hmac, const uint8_t* data, size_t length);
qv_crypt_result qv_crypt_hmac_final(qv_crypt_hmac* hmac, uint8_t* out, size_t* in_out_length);

// In both KDFs `data` is the label, a zero byte and the seed, already joined. KDF_256 writes 32 bytes.
qv_crypt_result qv_crypt_kdf_256(qv_crypt_ctx* ctx, const uint8_t* key, size_t key_length,
                                 const uint8_t* data, size_t data_length, uint8_t* out, size_t out_length);

// Writes `length` bytes, from `offset`, of the KDF_TREE output of `total_length` bytes (L), whose block
// counter has `counter_size` bytes (R, 1 to 4).
qv_crypt_result qv_crypt_kdf_tree(qv_crypt_ctx* ctx, const uint8_t* key, size_t key_length,
                                  const uint8_t* data, size_t data_length, uint32_t counter_size,
                                  uint64_t total_length, uint64_t offset, uint64_t length, uint8_t* out);

// ---- TLSTREE (R 1323565.1.030) ----

struct qv_crypt_tlstree;

inline constexpr size_t QV_CRYPT_TLSTREE_LEVELS = 3;

qv_crypt_result qv_crypt_tlstree_create(qv_crypt_ctx* ctx, qv_crypt_tlstree** out_tlstree);
qv_crypt_result qv_crypt_tlstree_clone(const qv_crypt_tlstree* tlstree, qv_crypt_tlstree** out_tlstree);
void qv_crypt_tlstree_free(qv_crypt_tlstree* tlstree);
// `masks` points at C1 <= C2 <= C3, each a run of ones that starts at the top bit.
qv_crypt_result qv_crypt_tlstree_set_key(qv_crypt_tlstree* tlstree, const uint8_t* root_key,
                                         size_t key_length, const uint64_t* masks);
// Wipes the keys; the root key must be set again.
qv_crypt_result qv_crypt_tlstree_reset(qv_crypt_tlstree* tlstree);
qv_crypt_result qv_crypt_tlstree_derive(qv_crypt_tlstree* tlstree, uint64_t sequence_number, uint8_t* out,
                                        size_t out_length);

// ---- Ciphers ----

struct qv_crypt_cipher;

// GOST 28147-89, one id per S-box set.
inline constexpr uint32_t QV_CRYPT_CIPHER_GOST89_Z = 16;
inline constexpr uint32_t QV_CRYPT_CIPHER_GOST89_A = 17;
inline constexpr uint32_t QV_CRYPT_CIPHER_GOST89_B = 18;
inline constexpr uint32_t QV_CRYPT_CIPHER_GOST89_C = 19;
inline constexpr uint32_t QV_CRYPT_CIPHER_GOST89_D = 20;
inline constexpr uint32_t QV_CRYPT_CIPHER_MAGMA = 32;
inline constexpr uint32_t QV_CRYPT_CIPHER_KUZNYECHIK = 48;

// No mode pads: ECB and CBC refuse what is not a whole number of blocks.
inline constexpr uint32_t QV_CRYPT_MODE_ECB = 0;
inline constexpr uint32_t QV_CRYPT_MODE_CNT = 1;  // the counter mode of GOST 28147-89; IV of 8 bytes
inline constexpr uint32_t QV_CRYPT_MODE_CTR = 2;  // IV of half a block
inline constexpr uint32_t QV_CRYPT_MODE_CFB = 3;  // IV of at least a block
inline constexpr uint32_t QV_CRYPT_MODE_CBC = 4;  // IV of whole blocks
inline constexpr uint32_t QV_CRYPT_MODE_OFB = 5;  // IV of whole blocks
inline constexpr uint32_t QV_CRYPT_MODE_MGM = 6;  // nonce of one block, top bit clear

// How the key changes from one section of the data to the next.
// DEFAULT is CRYPTOPRO for a GOST 28147-89 cipher (in every mode), KEY_ONLY for its MAC, and NONE otherwise.
inline constexpr uint32_t QV_CRYPT_MESHING_DEFAULT = 0;
inline constexpr uint32_t QV_CRYPT_MESHING_NONE = 1;
inline constexpr uint32_t QV_CRYPT_MESHING_ACPKM = 2;       // Magma and Kuznyechik in CTR
inline constexpr uint32_t QV_CRYPT_MESHING_OMAC_ACPKM = 3;  // Magma and Kuznyechik MACs
inline constexpr uint32_t QV_CRYPT_MESHING_CRYPTOPRO = 4;   // GOST 28147-89 ciphers; RFC 4357, 2.3.2
inline constexpr uint32_t QV_CRYPT_MESHING_KEY_ONLY = 5;    // the same, leaving the register alone

// Read during init and not kept.
struct qv_crypt_cipher_params {
    uint32_t mode = QV_CRYPT_MODE_ECB;
    uint32_t meshing = QV_CRYPT_MESHING_DEFAULT;
    uint32_t section_size = 0;  // bytes per key; 0 means 1024, or 4096 for Kuznyechik
    uint32_t segment_size = 0;  // s, in bytes; 0 means the block size
    const uint8_t* iv = nullptr;
    size_t iv_length = 0;
    const uint8_t* aad = nullptr;  // MGM only
    size_t aad_length = 0;
};

// 0 for an unknown id.
size_t qv_crypt_cipher_block_size(uint32_t alg_id);

qv_crypt_result qv_crypt_cipher_create(qv_crypt_ctx* ctx, uint32_t alg_id, qv_crypt_cipher** out_cipher);
qv_crypt_result qv_crypt_cipher_clone(const qv_crypt_cipher* cipher, qv_crypt_cipher** out_cipher);
void qv_crypt_cipher_free(qv_crypt_cipher* cipher);
uint32_t qv_crypt_cipher_get_alg(const qv_crypt_cipher* cipher);
// Ends any operation and wipes its keys.
void qv_crypt_cipher_reset(qv_crypt_cipher* cipher);

// An init may come in any state. One that fails leaves the object idle.
qv_crypt_result qv_crypt_cipher_encrypt_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                             const qv_crypt_cipher_params* params);
qv_crypt_result qv_crypt_cipher_decrypt_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                             const qv_crypt_cipher_params* params);

// Each writes exactly `length` bytes. Input and output must not overlap, nor be equal: see *_inplace.
qv_crypt_result qv_crypt_cipher_encrypt_update(qv_crypt_cipher* cipher, const uint8_t* input, uint8_t* output,
                                               size_t length);
qv_crypt_result qv_crypt_cipher_decrypt_update(qv_crypt_cipher* cipher, const uint8_t* input, uint8_t* output,
                                               size_t length);
qv_crypt_result qv_crypt_cipher_encrypt_update_inplace(qv_crypt_cipher* cipher, uint8_t* buffer,
                                                       size_t length);
qv_crypt_result qv_crypt_cipher_decrypt_update_inplace(qv_crypt_cipher* cipher, uint8_t* buffer,
                                                       size_t length);

// Only MGM has a tag (4 bytes to a block). The other modes require nulls, and a length of 0.
qv_crypt_result qv_crypt_cipher_encrypt_final(qv_crypt_cipher* cipher, uint8_t* tag,
                                              size_t* in_out_tag_length);
qv_crypt_result qv_crypt_cipher_decrypt_final(qv_crypt_cipher* cipher, const uint8_t* tag, size_t tag_length);

// ---- MACs, on a cipher object: the GOST 28147-89 imitovstavka, OMAC and OMAC-ACPKM ----

struct qv_crypt_mac_params {
    uint32_t meshing = QV_CRYPT_MESHING_DEFAULT;  // DEFAULT, KEY_ONLY (the same), NONE or OMAC_ACPKM
    uint32_t section_size = 0;                    // input bytes per key; 0 as for ciphers
    uint32_t acpkm_section_size = 0;              // OMAC-ACPKM: T*, a multiple of 32 + the block size
    const uint8_t* iv = nullptr;                  // GOST 28147-89 only: 8 bytes or none
    size_t iv_length = 0;
};

qv_crypt_result qv_crypt_mac_init(qv_crypt_cipher* cipher, const uint8_t* key, size_t key_length,
                                  const qv_crypt_mac_params* params);
qv_crypt_result qv_crypt_mac_update(qv_crypt_cipher* cipher, const uint8_t* data, size_t length);
// Writes the first *in_out_length bytes of the MAC, at most a block.
qv_crypt_result qv_crypt_mac_final(qv_crypt_cipher* cipher, uint8_t* out, size_t* in_out_length);

// ---- Elliptic curves: GOST R 34.10-2001 and -2012 ----
// With n the private key size: a digest has n bytes, a public key is x then y, a signature r then s.

struct qv_crypt_ec_key;

inline constexpr uint32_t QV_CRYPT_KEY_GOST3410 = 1;

inline constexpr uint32_t QV_CRYPT_CURVE_TC26_256_A = 42;
inline constexpr uint32_t QV_CRYPT_CURVE_CRYPTOPRO_A = 43;  // also XchA and TC26 256 B
inline constexpr uint32_t QV_CRYPT_CURVE_CRYPTOPRO_B = 44;  // also TC26 256 C
inline constexpr uint32_t QV_CRYPT_CURVE_CRYPTOPRO_C = 45;  // also XchB and TC26 256 D
inline constexpr uint32_t QV_CRYPT_CURVE_TC26_512_A = 74;
inline constexpr uint32_t QV_CRYPT_CURVE_TC26_512_B = 75;
inline constexpr uint32_t QV_CRYPT_CURVE_TC26_512_C = 76;

// y^2 = x^3 + ax + b over GF(p), with the base point (x, y) of order q. The numbers are hexadecimal text,
// most significant digit first, of 2 * `size` digits.
struct qv_crypt_ec_curve {
    uint32_t id;
    uint32_t size;  // of a coordinate or a private key, in bytes
    uint32_t cofactor;
    const char* p;
    const char* a;
    const char* b;
    const char* q;
    const char* x;
    const char* y;
};

// Null, or 0, for an unknown id.
const qv_crypt_ec_curve* qv_crypt_ec_get_curve(uint32_t curve_id);
size_t qv_crypt_ec_public_key_size(uint32_t curve_id);
size_t qv_crypt_ec_private_key_size(uint32_t curve_id);

qv_crypt_result qv_crypt_ec_key_create(qv_crypt_ctx* ctx, uint32_t key_type, uint32_t curve_id,
                                       qv_crypt_ec_key** out_key);
void qv_crypt_ec_key_free(qv_crypt_ec_key* key);

// Replaces the key by the given part or parts. `check` requires 0 < d < q, a point on the curve other than
// G and -G, and a pair that belongs together. A failure keeps the old key.
qv_crypt_result qv_crypt_ec_key_set(qv_crypt_ec_key* key, const uint8_t* public_key, size_t public_length,
                                    const uint8_t* private_key, size_t private_length, bool check);
qv_crypt_result qv_crypt_ec_key_generate(qv_crypt_ec_key* key);
// Computes the public key from the private one at first need.
qv_crypt_result qv_crypt_ec_key_get_public(const qv_crypt_ec_key* key, uint8_t* out, size_t* in_out_length);
qv_crypt_result qv_crypt_ec_key_get_private(const qv_crypt_ec_key* key, uint8_t* out, size_t* in_out_length);

qv_crypt_result qv_crypt_ec_sign(const qv_crypt_ec_key* key, const uint8_t* digest, size_t digest_length,
                                 uint8_t* signature, size_t* in_out_signature_length);
qv_crypt_result qv_crypt_ec_verify(const qv_crypt_ec_key* key, const uint8_t* digest, size_t digest_length,
                                   const uint8_t* signature, size_t signature_length);

// VKO (RFC 4357, RFC 7836): the hash of (cofactor * UKM * d) * peer. An empty UKM counts as 1. 256-bit keys
// take the 256-bit hashes, 512-bit keys either Streebog.
qv_crypt_result qv_crypt_ec_derive_vko(uint32_t hash_id, const qv_crypt_ec_key* key,
                                       const uint8_t* peer_public, size_t peer_public_length,
                                       const uint8_t* ukm, size_t ukm_length, uint8_t* out,
                                       size_t* in_out_length);

// ---- Key wrapping ----

struct qv_crypt_wrapped_key {
    uint8_t ukm[16];
    size_t ukm_length;  // 8 to 16; 8 for the CryptoPro wrap
    uint8_t encrypted_key[QV_CRYPT_KEY_SIZE];
    uint8_t mac[4];
};

// The GOST 28147-89 key wrap (RFC 4357, 6.1). A failed check gives QV_CRYPT_INVALID_KEY and a zeroed key.
qv_crypt_result qv_crypt_key_wrap_gost89(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                         size_t kek_length, const uint8_t* key, size_t key_length,
                                         const uint8_t* ukm, size_t ukm_length,
                                         qv_crypt_wrapped_key* out_wrapped);
qv_crypt_result qv_crypt_key_unwrap_gost89(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                           size_t kek_length, const qv_crypt_wrapped_key* wrapped,
                                           uint8_t* out_key, size_t out_key_capacity);

// The CryptoPro key wrap (RFC 4357, 6.3): the same under the diversified KEK.
qv_crypt_result qv_crypt_key_wrap_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                       size_t kek_length, const uint8_t* key, size_t key_length,
                                       const uint8_t* ukm, size_t ukm_length,
                                       qv_crypt_wrapped_key* out_wrapped);
qv_crypt_result qv_crypt_key_unwrap_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* kek,
                                         size_t kek_length, const qv_crypt_wrapped_key* wrapped,
                                         uint8_t* out_key, size_t out_key_capacity);

// Both replace the KEK in place: by RFC 4357, 6.5 (UKM of 8 bytes), and by RFC 7836, 4.6 (8 to 16 bytes).
qv_crypt_result qv_crypt_kek_diversify_cpro(qv_crypt_ctx* ctx, uint32_t alg_id, uint8_t* kek,
                                            size_t kek_length, const uint8_t* ukm, size_t ukm_length);
qv_crypt_result qv_crypt_kek_diversify_kdf(qv_crypt_ctx* ctx, uint8_t* kek, size_t kek_length,
                                           const uint8_t* ukm, size_t ukm_length);

// KExp15 and KImp15 (R 1323565.1.017-2018) for Magma and Kuznyechik. The IV is half a block; the exported
// form has 32 bytes and a block. A failed check gives QV_CRYPT_INVALID_KEY and writes nothing.
qv_crypt_result qv_crypt_key_export(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* mac_key,
                                    size_t mac_key_length, const uint8_t* enc_key, size_t enc_key_length,
                                    const uint8_t* key, size_t key_length, const uint8_t* iv,
                                    size_t iv_length, uint8_t* out, size_t* in_out_length);
qv_crypt_result qv_crypt_key_import(qv_crypt_ctx* ctx, uint32_t alg_id, const uint8_t* mac_key,
                                    size_t mac_key_length, const uint8_t* enc_key, size_t enc_key_length,
                                    const uint8_t* wrapped, size_t wrapped_length, const uint8_t* iv,
                                    size_t iv_length, uint8_t* out_key, size_t out_key_capacity);
