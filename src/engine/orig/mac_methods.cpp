// The key methods of the MACs, through which EVP_DigestSignInit brings a key to the digest.
#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/crypto/macs.h"
#include "engine/orig/key_types.h"
#include "engine/orig/pkey_context.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

struct MacContext {
    MacKey key;
    bool isKeySet = false;
    const EVP_MD* digest = nullptr;
};

const MacKey* macKeyOf(EVP_PKEY_CTX* context) {
    const EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(context);
    return key != nullptr ? static_cast<const MacKey*>(EVP_PKEY_get0(key)) : nullptr;
}

int init(EVP_PKEY_CTX* context) {
    auto data = std::make_unique<MacContext>();
    if (const MacKey* key = macKeyOf(context)) data->key.selector = key->selector;
    EVP_PKEY_CTX_set_data(context, data.release());
    return 1;
}

int copy(EVP_PKEY_CTX* to, const EVP_PKEY_CTX* from) {
    EVP_PKEY_CTX_set_data(to, new MacContext{dataOf<MacContext>(from)});
    return 1;
}

template <int Nid>
int pkey_mac_keygen(EVP_PKEY_CTX* context, EVP_PKEY* target) {
    const auto& data = dataOf<MacContext>(context);
    require(data.isKeySet, GostReason::MacKeyNotSet);
    auto key = std::make_unique<MacKey>(data.key);
    require(EVP_PKEY_assign(target, Nid, key.get()) == 1);
    key.release();
    return 1;
}

int signInit(EVP_PKEY_CTX* context, EVP_MD_CTX*) {
    return EVP_PKEY_CTX_get_data(context) != nullptr ? 1 : init(context);
}

int sign(EVP_PKEY_CTX*, unsigned char* mac, std::size_t* capacity, EVP_MD_CTX* digestContext) {
    const EVP_MD* digest = EVP_MD_CTX_get0_md(digestContext);
    require(digest != nullptr && capacity != nullptr);
    int size = EVP_MD_get_size(digest);
    if ((EVP_MD_get_flags(digest) & EVP_MD_FLAG_XOF) != 0) {
        require(EVP_MD_CTX_ctrl(digestContext, EVP_MD_CTRL_XOF_LEN, 0, &size) == 1);
    }
    const bool fits = std::exchange(*capacity, size) >= static_cast<std::size_t>(size);
    if (mac == nullptr) return 1;
    return fits ? EVP_DigestFinal_ex(digestContext, mac, nullptr) : 0;
}

void setKey(MacContext& data, ByteView key) {
    require(key.size() == data.key.bytes.size(), GostReason::InvalidMacKeyLength);
    std::ranges::copy(key, data.key.bytes.begin());
    data.isKeySet = true;
}

int passKeyToDigest(EVP_PKEY_CTX* context, EVP_MD_CTX* digestContext) {
    auto& data = dataOf<MacContext>(context);
    if (data.isKeySet)
        return EVP_MD_CTX_ctrl(digestContext, kSetMacKeyControl, QV_CRYPT_KEY_SIZE, data.key.bytes.data());
    MacKey key = *nonNull(macKeyOf(context), GostReason::MacKeyNotSet);
    return EVP_MD_CTX_ctrl(digestContext, kSetMacKeyControl, 0, &key);
}

int pkey_mac_ctrl(EVP_PKEY_CTX* context, int command, int number, void* pointer) {
    auto& data = dataOf<MacContext>(context);
    switch (command) {
    case EVP_PKEY_CTRL_MD: {
        const auto* digest = static_cast<const EVP_MD*>(pointer);
        require(digest != nullptr && findNid(kMacs, EVP_MD_get_type(digest)) != nullptr,
                GostReason::InvalidDigestType);
        data.digest = digest;
        return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
        *static_cast<const EVP_MD**>(nonNull(pointer, GostReason::InvalidArgument)) = data.digest;
        return 1;
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
        return 1;
    case EVP_PKEY_CTRL_SET_MAC_KEY:
        require(number >= 0 && pointer != nullptr, GostReason::InvalidMacKeyLength);
        setKey(data, viewOf(pointer, number));
        return 1;
    case EVP_PKEY_CTRL_DIGESTINIT:
        return passKeyToDigest(context, static_cast<EVP_MD_CTX*>(pointer));
    default:
        return kUnsupportedControl;
    }
}

int pkey_mac_ctrl_str(EVP_PKEY_CTX* context, const char* name, const char* value) {
    const std::string_view command = name;
    if (command == "key") {
        const std::string_view key = nonNull(value, GostReason::InvalidMacKeyLength);
        setKey(dataOf<MacContext>(context), viewOf(key.data(), key.size()));
    } else if (command == "hexkey") {
        setKey(dataOf<MacContext>(context), decodeHex(value));
    } else {
        return kUnsupportedControl;
    }
    return 1;
}

// The MACs of GOST 28147-89 also let a key choose between their S-boxes.
int gost89Control(EVP_PKEY_CTX* context, int command, int number, void* pointer) {
    if (command != kParameterSetControl) return pkey_mac_ctrl(context, command, number, pointer);
    dataOf<MacContext>(context).key.selector =
        *static_cast<const int*>(nonNull(pointer, GostReason::InvalidMacParams));
    return 1;
}

int gost89ControlString(EVP_PKEY_CTX* context, const char* name, const char* value) {
    if (std::string_view{name} != "paramset") return pkey_mac_ctrl_str(context, name, value);
    int nid = OBJ_txt2nid(nonNull(value, GostReason::InvalidMacParams));
    require(nid != NID_undef, GostReason::InvalidMacParams);
    return gost89Control(context, kParameterSetControl, 0, &nid);
}

// OpenSSL does not tell a method which key type it is called for, so each type has a function of its own.
struct Generator {
    int nid;
    int (*keygen)(EVP_PKEY_CTX*, EVP_PKEY*);
};

constexpr Generator kGenerators[] = {
    {NID_id_Gost28147_89_MAC, callback<pkey_mac_keygen<NID_id_Gost28147_89_MAC>>},
    {NID_gost_mac_12, callback<pkey_mac_keygen<NID_gost_mac_12>>},
    {NID_kuznyechik_mac, callback<pkey_mac_keygen<NID_kuznyechik_mac>>},
    {NID_magma_mac, callback<pkey_mac_keygen<NID_magma_mac>>},
};

void freeKey(EVP_PKEY* key) noexcept {
    delete static_cast<MacKey*>(EVP_PKEY_get0(key));
}

int controlKey(EVP_PKEY* key, int command, long, void* pointer) noexcept {
    if (command != ASN1_PKEY_CTRL_DEFAULT_MD_NID) return kUnsupportedControl;
    *static_cast<int*>(pointer) = EVP_PKEY_get_id(key);
    return kMandatoryDigest;
}

}  // namespace

void fillMacAsn1Method(EVP_PKEY_ASN1_METHOD* method, int) {
    EVP_PKEY_asn1_set_free(method, freeKey);
    EVP_PKEY_asn1_set_ctrl(method, controlKey);
}

void fillMacPkeyMethod(EVP_PKEY_METHOD* method, int nid) {
    EVP_PKEY_meth_set_init(method, callback<init>);
    EVP_PKEY_meth_set_copy(method, callback<copy>);
    EVP_PKEY_meth_set_cleanup(method, freeData<MacContext>);
    EVP_PKEY_meth_set_keygen(method, nullptr, findNid(kGenerators, nid)->keygen);
    EVP_PKEY_meth_set_signctx(method, callback<signInit>, callback<sign>);
    if (findNid(kMacs, nid)->isOmac) {
        EVP_PKEY_meth_set_ctrl(method, callback<pkey_mac_ctrl>, callback<pkey_mac_ctrl_str>);
    } else {
        EVP_PKEY_meth_set_ctrl(method, callback<gost89Control>, callback<gost89ControlString>);
    }
}

}  // namespace quorlet::engine
