/*
 * Builds OpenSSL cipher methods from a table with one row per cipher. The callbacks are shared,
 * and find out at run time which cipher they serve: the context's NID leads to the row, and a slot
 * in the context's cipher data holds the crypter made for it. EVP_CTRL_INIT has to come first
 * because it fills that slot; key, data and further controls then go to the crypter, and cleanup
 * empties the slot.
 */
#include "engine/crypter/ciphers.h"

#include <utility>

#include "engine/crypter/crypter.h"
#include "engine/orig/asn1_types.h"
#include "engine/util/callback.h"
#include "engine/util/context_slot.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

constexpr int kSetA = NID_id_Gost28147_89_CryptoPro_A_ParamSet;
constexpr int kSetZ = NID_id_tc26_gost_28147_param_Z;
constexpr int kMagma = QV_CRYPT_CIPHER_MAGMA;
constexpr int kKuznyechik = QV_CRYPT_CIPHER_KUZNYECHIK;

using Family = CipherFamily;

// clang-format off
constexpr CipherInfo kCiphers[] = {
    //                                                                                 block  IV  section
    {NID_id_Gost28147_89,           Family::Gost89,       kSetZ,       EVP_CIPH_CFB_MODE,   1,  8},
    {NID_gost89_cnt,                Family::Gost89,       kSetA,       EVP_CIPH_OFB_MODE,   1,  8},
    {NID_gost89_cnt_12,             Family::Gost89,       kSetZ,       EVP_CIPH_OFB_MODE,   1,  8},
    {NID_gost89_cbc,                Family::Gost89,       kSetZ,       EVP_CIPH_CBC_MODE,   8,  8},
    {NID_gost89_ecb,                Family::Gost89,       kSetZ,       EVP_CIPH_ECB_MODE,   8,  0},
    {NID_kuznyechik_ecb,            Family::Gost3412,     kKuznyechik, EVP_CIPH_ECB_MODE,  16,  0},
    {NID_kuznyechik_cbc,            Family::Gost3412,     kKuznyechik, EVP_CIPH_CBC_MODE,  16, 16},
    {NID_kuznyechik_ofb,            Family::Gost3412,     kKuznyechik, EVP_CIPH_OFB_MODE,   1, 16},
    {NID_kuznyechik_cfb,            Family::Gost3412,     kKuznyechik, EVP_CIPH_CFB_MODE,   1, 16},
    {NID_kuznyechik_ctr,            Family::Gost3412,     kKuznyechik, EVP_CIPH_CTR_MODE,   1,  8},
    {NID_kuznyechik_ctr_acpkm,      Family::Gost3412,     kKuznyechik, EVP_CIPH_CTR_MODE,   1,  8, 4096},
    {NID_kuznyechik_ctr_acpkm_omac, Family::Gost3412Omac, kKuznyechik, EVP_CIPH_CTR_MODE,   1, 16, kKuznyechikCmsSection},
    {NID_kuznyechik_kexp15,         Family::Kexp15,       kKuznyechik, EVP_CIPH_WRAP_MODE, 16,  8},
    {NID_magma_ecb,                 Family::Gost3412,     kMagma,      EVP_CIPH_ECB_MODE,   8,  0},
    {NID_magma_cbc,                 Family::Gost3412,     kMagma,      EVP_CIPH_CBC_MODE,   8,  8},
    {NID_magma_ofb,                 Family::Gost3412,     kMagma,      EVP_CIPH_OFB_MODE,   1,  8},
    {NID_magma_cfb,                 Family::Gost3412,     kMagma,      EVP_CIPH_CFB_MODE,   1,  8},
    {NID_magma_ctr,                 Family::Gost3412,     kMagma,      EVP_CIPH_CTR_MODE,   1,  4},
    {NID_magma_ctr_acpkm,           Family::Gost3412,     kMagma,      EVP_CIPH_CTR_MODE,   1,  4, 1024},
    {NID_magma_ctr_acpkm_omac,      Family::Gost3412Omac, kMagma,      EVP_CIPH_CTR_MODE,   1, 12, kMagmaCmsSection},
    {NID_magma_kexp15,              Family::Kexp15,       kMagma,      EVP_CIPH_WRAP_MODE,  8,  4},
};
// clang-format on

struct Alias {
    const char* name;
    int nid;
};

// Each NID here has a row in kCiphers, so an alias needs no method of its own.
constexpr Alias kAliases[] = {
    {"gost28147-cfb", NID_id_Gost28147_89},       {"gost28147-paramset_z-cbc", NID_gost89_cbc},
    {"gost28147-paramset_a-cnt", NID_gost89_cnt}, {"gost28147-paramset_z-cnt", NID_gost89_cnt_12},
    {"gost28147-paramset_z-ecb", NID_gost89_ecb},
};

// The result refers to the constant table, so a crypter can keep the reference for as long as it
// lives.
const CipherInfo& infoOf(const EVP_CIPHER_CTX* context) {
    return *nonNull(findNid(kCiphers, EVP_CIPHER_CTX_get_nid(context)), Reason::WrongContext);
}

std::unique_ptr<Crypter> newCrypter(const EVP_CIPHER_CTX* context) {
    const CipherInfo& info = infoOf(context);
    switch (info.family) {
    case Family::Gost89:
        return newGost89Crypter(info);
    case Family::Gost3412Omac:
        return newOmacCrypter(info);
    case Family::Kexp15:
        return newKexp15Crypter(info);
    // Gost3412 is what is left. A family added to the enum without a case of its own would end up
    // here too.
    default:
        return newGost3412Crypter(info);
    }
}

using Slot = ContextSlot<Crypter>;

// OpenSSL allocates the slot as zeroed bytes and runs neither constructor nor destructor on it. A
// slot must therefore be usable from zeros, and is emptied by cipher_cleanup.
Slot& slotOf(const EVP_CIPHER_CTX* context) {
    return *nonNull(static_cast<Slot*>(EVP_CIPHER_CTX_get_cipher_data(context)), Reason::WrongContext);
}

// Asking for a StreamCrypter fails with WrongContext on a context that holds a Kexp15 crypter, as
// that one derives from Crypter directly.
template <typename Kind = Crypter>
Kind& crypterOf(const EVP_CIPHER_CTX* context) {
    return *nonNull(dynamic_cast<Kind*>(slotOf(context).get()), Reason::WrongContext);
}

// EVP_CIPH_ALWAYS_CALL_INIT brings calls here without a key as well, for instance when just the IV
// changes. The direction argument is ignored because crypters read it from the context.
int cipher_init(EVP_CIPHER_CTX* context, const unsigned char* key, const unsigned char* iv, int) {
    crypterOf(context).init(context, key, iv);
    return 1;
}

// The size that update gives is not needed here: for a cipher that is not custom, OpenSSL counts
// the output itself.
int cipher_operation(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t size) {
    crypterOf(context).update(context, {in, size}, out);
    return 1;
}

// A custom cipher gives the size of its output, and gets a null input for the final call.
int customOperation(EVP_CIPHER_CTX* context, unsigned char* out, const unsigned char* in, std::size_t size) {
    // The size of the output goes back as an int, so a larger input is refused before any data is
    // processed.
    require(std::in_range<int>(size), Reason::CryptInvalidLength);
    require(in != nullptr || size == 0);
    return static_cast<int>(crypterOf(context).update(context, {in, size}, out));
}

int cipher_cleanup(EVP_CIPHER_CTX* context) {
    slotOf(context).reset();
    return 1;
}

// The crypter gives complete DER, which is stored as a sequence without being taken apart here.
int cipher_param_to_asn1(EVP_CIPHER_CTX* context, ASN1_TYPE* parameters) {
    auto sequence = asn1::newSequence(crypterOf<StreamCrypter>(context).encodeParameters(context));
    ASN1_TYPE_set(nonNull(parameters, Reason::NullParameter), V_ASN1_SEQUENCE, sequence.release());
    return 1;
}

int cipher_asn1_to_param(EVP_CIPHER_CTX* context, ASN1_TYPE* parameters) {
    auto& crypter = crypterOf<StreamCrypter>(context);
    require(parameters != nullptr && ASN1_TYPE_get(parameters) == V_ASN1_SEQUENCE, Reason::InvalidArgument);
    // A started cipher has already taken its IV and settings, so parameters that came now would
    // not reach it.
    require(!crypter.isStarted(), Reason::WrongContext);
    // Only a failure to decode gives this code. The checks above lie outside the guarded part and
    // fail with the wrapper's -1 for each family.
    const int malformed = infoOf(context).family == Family::Gost89 ? -1 : 0;
    return guarded(malformed, [&] {
        crypter.decodeParameters(context, asn1::bytesOf(parameters->value.sequence));
        return 1;
    });
}

int cipher_ctrl(EVP_CIPHER_CTX* context, int command, int number, void* pointer) {
    switch (command) {
    // Replaces whatever the slot held, so a context that is set up again begins with a fresh
    // crypter and no key.
    case EVP_CTRL_INIT:
        slotOf(context).reset(newCrypter(context));
        return 1;
    case EVP_CTRL_COPY:
        // The pointer is the context being copied to. It gets a crypter of its own, so that the
        // two can go on independently.
        slotOf(static_cast<EVP_CIPHER_CTX*>(pointer)).reset(crypterOf<StreamCrypter>(context).clone());
        return 1;
    // OpenSSL's PBES2 code asks this when the caller has chosen no PRF, and would otherwise fall
    // back to its own default.
    case EVP_CTRL_PBE_PRF_NID:
        *static_cast<int*>(nonNull(pointer, Reason::NullParameter)) = NID_id_tc26_hmac_gost_3411_2012_512;
        return 1;
    default:
        return crypterOf<StreamCrypter>(context).control(context, command, number, pointer);
    }
}

int wrap_ctrl(EVP_CIPHER_CTX* context, int command, int, void*) {
    switch (command) {
    case EVP_CTRL_INIT:
        slotOf(context).reset(newCrypter(context));
        // OpenSSL refuses to initialise a cipher in wrap mode unless the context has this flag.
        // Setting it here spares applications from doing so.
        EVP_CIPHER_CTX_set_flags(context, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
        return 1;
    case EVP_CTRL_COPY:
        // EVP_CIPHER_CTX_copy takes anything else for success.
        return 0;
    default:
        return kUnsupportedControl;
    }
}

unsigned long flagsOf(const CipherInfo& info) {
    // The mode occupies the low bits of the flags. The others leave the IV to init, and have
    // OpenSSL use the control callback to set up and to copy a context.
    unsigned long flags = info.evpMode | EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CTRL_INIT |
                          EVP_CIPH_CUSTOM_COPY;
    // Only ECB and CBC need whole blocks, so they alone keep OpenSSL's padding.
    if (info.evpMode != EVP_CIPH_ECB_MODE && info.evpMode != EVP_CIPH_CBC_MODE) flags |= EVP_CIPH_NO_PADDING;
    // The MAC flag makes OpenSSL's CMS and PKCS#12 code fetch and supply the tag through the
    // control callback.
    if (info.family == Family::Gost3412Omac)
        flags |= EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_FLAG_CIPHER_WITH_MAC;
    if (info.family == Family::Kexp15) flags |= EVP_CIPH_FLAG_CUSTOM_CIPHER;
    return flags;
}

MethodList<EVP_CIPHER>::Ptr newCipherMethod(const CipherInfo& info) {
    // A block size of 1 makes OpenSSL pass data on as it comes. With 8 or 16 it gathers whole
    // blocks first, except for a custom cipher, which gets its input directly.
    MethodList<EVP_CIPHER>::Ptr method{
        nonNull(EVP_CIPHER_meth_new(info.nid, info.blockSize, info.keySize()))};
    EVP_CIPHER* cipher = method.get();
    const bool isCustom = (flagsOf(info) & EVP_CIPH_FLAG_CUSTOM_CIPHER) != 0;
    // A custom cipher fails with -1, since 0 is a valid output size there. The other operation
    // returns 1 for success.
    require(EVP_CIPHER_meth_set_iv_length(cipher, info.ivSize) &&
            EVP_CIPHER_meth_set_flags(cipher, flagsOf(info)) &&
            EVP_CIPHER_meth_set_impl_ctx_size(cipher, sizeof(Slot)) &&
            EVP_CIPHER_meth_set_init(cipher, callback<cipher_init>) &&
            EVP_CIPHER_meth_set_do_cipher(
                cipher, isCustom ? callback<customOperation, -1> : callback<cipher_operation>) &&
            EVP_CIPHER_meth_set_cleanup(cipher, callback<cipher_cleanup>));
    // Key wrapping has no ASN.1 callbacks, because encoding parameters is the work of a
    // StreamCrypter.
    if (info.family == Family::Kexp15) {
        require(EVP_CIPHER_meth_set_ctrl(cipher, callback<wrap_ctrl>));
    } else {
        require(EVP_CIPHER_meth_set_ctrl(cipher, callback<cipher_ctrl>) &&
                EVP_CIPHER_meth_set_set_asn1_params(cipher, callback<cipher_param_to_asn1, -1>) &&
                EVP_CIPHER_meth_set_get_asn1_params(cipher, callback<cipher_asn1_to_param, -1>));
    }
    return method;
}

}  // namespace

MethodList<EVP_CIPHER> create_ciphers() {
    MethodList<EVP_CIPHER> ciphers;
    for (const CipherInfo& info : kCiphers) ciphers.add(info.nid, newCipherMethod(info));
    for (const Alias& alias : kAliases) ciphers.addAlias(alias.name, alias.nid);
    return ciphers;
}

}  // namespace quorlet::engine
