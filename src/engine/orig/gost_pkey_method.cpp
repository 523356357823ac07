// The EVP_PKEY_METHOD of the three GOST R 34.10 key types.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/orig/gost_context.h"
#include "engine/orig/key_types.h"
#include "engine/orig/pkey_context.h"
#include "engine/soft/soft_gost_key.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// The number that comes with EVP_PKEY_CTRL_PEER_KEY.
enum PeerKeyRequest { kAboutToSet, kHasBeenSet, kAskIfUsed, kMarkAsUsed };

struct CipherChoice {
    int nid;
    TransportCipher cipher;
};

// Only the block cipher matters for key transport, so the modes and MACs of one cipher lead to the
// same choice: NID_magma_ctr_acpkm and NID_magma_mac both select Magma.
constexpr CipherChoice kCipherChoices[] = {
    {NID_id_Gost28147_89, TransportCipher::Gost89},
    {NID_magma_ctr, TransportCipher::Magma},
    {NID_magma_ctr_acpkm, TransportCipher::Magma},
    {NID_magma_ctr_acpkm_omac, TransportCipher::Magma},
    {NID_magma_kexp15, TransportCipher::Magma},
    {NID_magma_mac, TransportCipher::Magma},
    {NID_kuznyechik_ctr, TransportCipher::Kuznyechik},
    {NID_kuznyechik_ctr_acpkm, TransportCipher::Kuznyechik},
    {NID_kuznyechik_ctr_acpkm_omac, TransportCipher::Kuznyechik},
    {NID_kuznyechik_kexp15, TransportCipher::Kuznyechik},
    {NID_kuznyechik_mac, TransportCipher::Kuznyechik},
};

GostContext& settings(const EVP_PKEY_CTX* context) {
    return dataOf<GostContext>(context);
}

// Starts from the curve of the context's key, so that key generation from an existing key or
// parameters needs no parameter set. A context made from a bare key type has no key, and a key may
// have a type but no data yet; in both cases the curve stays NID_undef. The context owns the
// settings from here on, and freeData releases them at cleanup.
int init(EVP_PKEY_CTX* context) {
    auto data = std::make_unique<GostContext>();
    const EVP_PKEY* key = EVP_PKEY_CTX_get0_pkey(context);
    if (key != nullptr && EVP_PKEY_get0(key) != nullptr) data->curveNid = gostKeyOf(key).curve().nid;
    EVP_PKEY_CTX_set_data(context, data.release());
    return 1;
}

// Everything but the UKM goes over to the copy, so a duplicated context needs a UKM of its own
// before it can use one.
int copy(EVP_PKEY_CTX* to, const EVP_PKEY_CTX* from) {
    auto data = std::make_unique<GostContext>(settings(from));
    // A UKM is for one use.
    data->ukm.clear();
    EVP_PKEY_CTX_set_data(to, data.release());
    return 1;
}

int refuseControl() {
    report(GostReason::CtrlCallFailed);
    return kUnsupportedControl;
}

// Accepts no digest but the one that belongs to the key type, so the context must already have a
// key. The pointer is kept as it is and handed back by EVP_PKEY_CTRL_GET_MD.
void setDigest(EVP_PKEY_CTX* context, const EVP_MD* digest) {
    const GostKeyType* type = findGostKeyType(EVP_PKEY_get_id(keyOf(context)));
    require(digest != nullptr && type != nullptr && EVP_MD_get_type(digest) == type->digestNid,
            GostReason::InvalidDigestType);
    settings(context).digest = digest;
}

// OpenSSL asks before and after it sets a peer key, and an answer of 1 lets it go on. The flag
// tells the caller of a decryption whether the peer key took part: it starts false and is set by
// kMarkAsUsed or by engine_pkey_decrypt.
int controlPeerKey(GostContext& data, int request) {
    switch (request) {
    case kAboutToSet:
    case kHasBeenSet:
        return 1;
    case kAskIfUsed:
        return data.isPeerKeyUsed;
    case kMarkAsUsed:
        data.isPeerKeyUsed = true;
        return 1;
    default:
        return refuseControl();
    }
}

int pkey_gost_ctrl(EVP_PKEY_CTX* context, int command, int number, void* pointer) {
    GostContext& data = settings(context);
    switch (command) {
    case EVP_PKEY_CTRL_MD:
        setDigest(context, static_cast<const EVP_MD*>(pointer));
        return 1;
    case EVP_PKEY_CTRL_GET_MD:
        *static_cast<const EVP_MD**>(nonNull(pointer, GostReason::InvalidArgument)) = data.digest;
        return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
        return controlPeerKey(data, number);
    case EVP_PKEY_CTRL_SET_IV:
        // The IV control carries the UKM, and `number` is its length. No upper limit is applied
        // here; engine_pkey_derive checks the length against kKegUkmSize before it uses the value.
        require(number >= 0 && pointer != nullptr, GostReason::InvalidArgument);
        data.ukm = copyOf(viewOf(pointer, number));
        return 1;
    case EVP_PKEY_CTRL_CIPHER:
        // The cipher is given by its identifier in `number`; a call that passes a cipher object is
        // refused. An identifier outside kCipherChoices leaves the setting as it was.
        require(pointer == nullptr, GostReason::InvalidArgument);
        data.cipher = nonNull(findNid(kCipherChoices, number), GostReason::InvalidArgument)->cipher;
        return 1;
    case kParameterSetControl:
        // This only checks that OpenSSL knows the identifier. One that names no curve is stored
        // all the same and fails later, in newKey, with UnsupportedParameterSet.
        require(OBJ_nid2obj(number) != nullptr, GostReason::UnsupportedParameterSet);
        data.curveNid = number;
        return 1;
    // These need no preparation in the context, but OpenSSL has to be told that they are
    // supported.
    case EVP_PKEY_CTRL_DIGESTINIT:
    case EVP_PKEY_CTRL_PKCS7_ENCRYPT:
    case EVP_PKEY_CTRL_PKCS7_DECRYPT:
    case EVP_PKEY_CTRL_PKCS7_SIGN:
    case EVP_PKEY_CTRL_CMS_ENCRYPT:
    case EVP_PKEY_CTRL_CMS_DECRYPT:
    case EVP_PKEY_CTRL_CMS_SIGN:
        return 1;
    default:
        return refuseControl();
    }
}

// By its letters, its name or its object identifier.
const Curve& curveNamed(const GostKeyType& type, const char* name) {
    require(name != nullptr);
    for (const Curve& curve : kCurves) {
        // Letters are looked up only among the curves of the type's own family, since different
        // families may use the same ones; case does not matter.
        if (curve.family == &type && OPENSSL_strcasecmp(name, curve.letters) == 0) return curve;
    }
    // A single character that matched no letters ends here instead of being tried as an object
    // name.
    require(std::strlen(name) > 1);
    const int nid = OBJ_txt2nid(name);
    require(nid != NID_undef);
    const Curve* curve = findNid(kCurves, nid);
    // A curve can serve two key types: its own family and the type of 2012 that it maps to. A
    // curve of the kGost2001 family whose keyType2012() is kGost256 is thus accepted for kGost256
    // by name or identifier, though not by its letters.
    require(curve != nullptr && (curve->family == &type || &curve->keyType2012() == &type),
            GostReason::InvalidParamset);
    return *curve;
}

// The two short names stand for the CTR mode. A name OpenSSL does not know gives NID_undef, which
// is not in kCipherChoices and so fails in the control that receives it.
int cipherNamed(const char* name) {
    require(name != nullptr);
    if (std::strcmp(name, "magma") == 0) return NID_magma_ctr;
    if (std::strcmp(name, "kuznyechik") == 0) return NID_kuznyechik_ctr;
    return OBJ_txt2nid(name);
}

// Text form of the controls, as used by command-line options. The type is a template argument
// because it decides which curve names are valid and whether "cipher" exists at all: for kGost2001
// that command is reported as unsupported.
template <const GostKeyType& Type>
int controlString(EVP_PKEY_CTX* context, const char* name, const char* value) {
    const std::string_view command = name;
    if (command == "paramset") {
        settings(context).curveNid = curveNamed(Type, value).nid;
    } else if (command == "ukmhex") {
        settings(context).ukm = decodeHex(value);
    } else if (command == "cipher" && Type.nid != kGost2001.nid) {
        return pkey_gost_ctrl(context, EVP_PKEY_CTRL_CIPHER, cipherNamed(value), nullptr);
    } else {
        return kUnsupportedControl;
    }
    return 1;
}

// Between the two types of 2012 it is the curve that decides, not the context.
template <const GostKeyType& Type>
SoftGostKey& newKey(EVP_PKEY_CTX* context, EVP_PKEY* target) {
    const int nid = settings(context).curveNid;
    require(nid != NID_undef, GostReason::NoParametersSet);
    const Curve& curve = *nonNull(findNid(kCurves, nid), GostReason::UnsupportedParameterSet);
    // A kGost256 context whose curve maps to kGost512 yields a kGost512 key, so type and curve
    // agree in the result. For kGost2001 the type is kept whatever the curve.
    return qv_eng_soft_ec_key_new(target, {Type.nid == kGost2001.nid ? Type : curve.keyType2012(), curve});
}

template <const GostKeyType& Type>
int paramgen(EVP_PKEY_CTX* context, EVP_PKEY* target) {
    // Parameters are a key with type and curve but no numbers; keygen goes one step further and
    // generates them.
    newKey<Type>(context, target);
    return 1;
}

template <const GostKeyType& Type>
int keygen(EVP_PKEY_CTX* context, EVP_PKEY* target) {
    newKey<Type>(context, target).generate();
    return 1;
}

int engine_pkey_sign(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity,
                     const unsigned char* digest, std::size_t size) {
    const GostKey& key = gostKeyOf(keyOf(context));
    // The size of a signature depends only on the key type, so a caller who asks for it gets an
    // answer without anything being signed.
    if (reserveOutput(out, capacity, key.type().signatureSize()))
        *capacity = key.sign({digest, size}, {out, *capacity});
    return 1;
}

int engine_pkey_verify(EVP_PKEY_CTX* context, const unsigned char* signature, std::size_t signatureSize,
                       const unsigned char* digest, std::size_t size) {
    return gostKeyOf(keyOf(context)).verify({digest, size}, {signature, signatureSize});
}

const GostKey& peerOf(EVP_PKEY_CTX* context) {
    return gostKeyOf(nonNull(EVP_PKEY_CTX_get0_peerkey(context), Reason::NoPeerKey));
}

// Produces a twin key by KEG for Magma and Kuznyechik, and a single key by VKO for Gost89. The
// size follows from the cipher alone, so it is reported before the peer key and the UKM are
// needed.
int engine_pkey_derive(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity) {
    const GostKey& key = gostKeyOf(keyOf(context));
    const GostContext& data = settings(context);
    const bool isKeg = data.cipher != TransportCipher::Gost89;
    if (!reserveOutput(out, capacity, isKeg ? kTwinKeySize : QV_CRYPT_KEY_SIZE)) return 1;

    // This is only an upper limit, since VKO may be used with a shorter UKM; prepareKeyAgreement
    // demands the full length itself.
    require(data.ukm.size() <= kKegUkmSize, Reason::WrongUkmLen);
    const Bytes peerKey = key.peerKeyOf(peerOf(context));
    failingAs(Reason::Internal, [&] {
        if (isKeg) {
            std::ranges::copy(key.deriveKeg({peerKey, data.ukm}), out);
        } else {
            std::ranges::copy(key.deriveVko({peerKey, data.ukm}), out);
        }
    });
    return 1;
}

// Adds a reference, so the returned pointer can be freed like an owned one while the caller's key
// lives on.
PkeyPtr share(EVP_PKEY* key) {
    require(EVP_PKEY_up_ref(key) == 1, Reason::Internal);
    return PkeyPtr{key};
}

// When encrypting, the context's peer key is the sender's own. Null if the sender is to be ephemeral.
EVP_PKEY* staticSender(EVP_PKEY_CTX* context) {
    EVP_PKEY* sender = EVP_PKEY_CTX_get0_peerkey(context);
    if (sender == nullptr) return nullptr;
    const GostKey* key = findGostKey(sender);
    // The sender's private number is needed for the agreement, so a peer key with only a public
    // part cannot act as sender.
    require(key != nullptr && EC_KEY_get0_private_key(key->ecKey()) != nullptr, Reason::FunctionNotPermitted);
    return sender;
}

// The new key shares the recipient's type and curve, without which the two could not agree on a
// key.
PkeyPtr ephemeralSender(const GostKey& recipient) {
    PkeyPtr sender{nonNull(EVP_PKEY_new())};
    qv_eng_soft_ec_key_new(sender.get(), {recipient.type(), recipient.curve()}).generate();
    return sender;
}

// Wraps a content key for the recipient and writes the encoded transport. With a null `out` it
// measures: a blank transport is encoded and nothing is wrapped or generated. `capacity` and `in`
// must be non-null even then.
int engine_pkey_encrypt(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity,
                        const unsigned char* in, std::size_t size) {
    if (capacity == nullptr || in == nullptr) {
        report(Reason::NullParameter);
        return 0;
    }
    const GostContext& data = settings(context);
    const GostKey& recipient = gostKeyOf(keyOf(context));
    EVP_PKEY* known = staticSender(context);
    // The message leaves the sender's key out in one case only: Gost89 with a static sender, whose
    // key the reader must supply as peer key. An ephemeral key exists nowhere else and is named
    // with every cipher; Magma and Kuznyechik name a static sender too.
    const bool namesSender = known == nullptr || data.cipher != TransportCipher::Gost89;

    PkeyPtr sender;
    KeyTransport transport = blankTransport(data.cipher, recipient);
    if (out == nullptr) {
        // The recipient's key encodes to the same size.
        sender = share(keyOf(context));
    } else {
        sender = known != nullptr ? share(known) : ephemeralSender(recipient);
        transport = wrapKey(data.cipher, gostKeyOf(sender.get()), recipient, data.ukm, {in, size});
    }
    if (namesSender) transport.senderKey = std::move(sender);

    // The size of the encoding is known only now, so wrapping comes before the check of the
    // caller's buffer.
    const Bytes der = encodeTransport(transport);
    if (reserveOutput(out, capacity, der.size())) std::ranges::copy(der, out);
    return 1;
}

// Reverses engine_pkey_encrypt. The cipher must have been set beforehand to the one used for the
// message, as prepareEnvelope does for CMS. The content key has a fixed size, so a size request is
// answered without decoding the input.
int engine_pkey_decrypt(EVP_PKEY_CTX* context, unsigned char* out, std::size_t* capacity,
                        const unsigned char* in, std::size_t size) {
    const GostKey& recipient = gostKeyOf(keyOf(context));
    require(in != nullptr, Reason::NullParameter);
    if (!reserveOutput(out, capacity, QV_CRYPT_KEY_SIZE)) return 1;

    GostContext& data = settings(context);
    const KeyTransport transport = decodeTransport(data.cipher, {in, size}, data.ukm);
    // A sender named in the message takes precedence over the context's peer key. If neither is
    // there, peerOf fails with NoPeerKey.
    const GostKey& sender = transport.senderKey ? gostKeyOf(transport.senderKey.get()) : peerOf(context);
    // Lets the caller find out through kAskIfUsed that the result rests on the peer key it
    // supplied.
    if (!transport.senderKey) data.isPeerKeyUsed = true;
    std::ranges::copy(unwrapKey(transport, sender, recipient), out);
    return 1;
}

// OpenSSL does not tell a method which key type it is called for, so each type has functions of its own.
template <const GostKeyType& Type>
void fillForType(EVP_PKEY_METHOD* method) {
    EVP_PKEY_meth_set_ctrl(method, callback<pkey_gost_ctrl>, callback<controlString<Type>>);
    EVP_PKEY_meth_set_paramgen(method, nullptr, callback<paramgen<Type>>);
    EVP_PKEY_meth_set_keygen(method, nullptr, callback<keygen<Type>>);
}

}  // namespace

// Init, copy and cleanup belong together, as they create, duplicate and free the same GostContext.
// The null arguments are optional init steps that these operations do without. The controls and
// the key generation are set last, for the one type that matches `nid`.
void fillGostPkeyMethod(EVP_PKEY_METHOD* method, int nid) {
    EVP_PKEY_meth_set_init(method, callback<init>);
    EVP_PKEY_meth_set_copy(method, callback<copy>);
    EVP_PKEY_meth_set_cleanup(method, freeData<GostContext>);
    EVP_PKEY_meth_set_sign(method, nullptr, callback<engine_pkey_sign>);
    EVP_PKEY_meth_set_verify(method, nullptr, callback<engine_pkey_verify, -1>);
    EVP_PKEY_meth_set_derive(method, nullptr, callback<engine_pkey_derive>);
    EVP_PKEY_meth_set_encrypt(method, nullptr, callback<engine_pkey_encrypt, -1>);
    EVP_PKEY_meth_set_decrypt(method, nullptr, callback<engine_pkey_decrypt>);
    if (nid == kGost2001.nid) fillForType<kGost2001>(method);
    if (nid == kGost256.nid) fillForType<kGost256>(method);
    if (nid == kGost512.nid) fillForType<kGost512>(method);
}

}  // namespace quorlet::engine
