/*
 * Keeps a GOST key in two forms that must agree: an EC_KEY for OpenSSL and a qv_crypt key that
 * verifies signatures. The constructor gives the EC_KEY its group from qv_crypt's curve numbers,
 * and setPublicKey puts a point into both. assignGostKey hangs the object on the EC_KEY and that
 * on an EVP_PKEY; findGostKey goes the same way back.
 */
#include "engine/crypto/gost_key.h"

#include "engine/runtime.h"

namespace quorlet::engine {
namespace {

// BN_hex2bn allocates the number because the pointer starts as null, and returns 0 on failure.
BignumPtr fromHex(const char* digits) {
    BIGNUM* number = nullptr;
    require(BN_hex2bn(&number, digits) != 0, GostReason::Internal);
    return BignumPtr{number};
}

void fill_GOST_EC_params(EC_KEY* key, const Curve& curve) {
    const qv_crypt_ec_curve& numbers =
        *nonNull(qv_crypt_ec_get_curve(curve.cryptId), GostReason::UnsupportedParameterSet);
    const BnContextPtr context{nonNull(BN_CTX_new())};
    const EcGroupPtr group{nonNull(EC_GROUP_new_curve_GFp(fromHex(numbers.p).get(), fromHex(numbers.a).get(),
                                                          fromHex(numbers.b).get(), context.get()),
                                   GostReason::OutOfMemory)};
    const EcPointPtr base{nonNull(EC_POINT_new(group.get()))};
    const BignumPtr cofactor{nonNull(BN_new())};
    require(BN_set_word(cofactor.get(), numbers.cofactor) &&
                EC_POINT_set_affine_coordinates(group.get(), base.get(), fromHex(numbers.x).get(),
                                                fromHex(numbers.y).get(), context.get()) &&
                EC_GROUP_set_generator(group.get(), base.get(), fromHex(numbers.q).get(), cofactor.get()),
            GostReason::Internal);
    // The numbers alone do not tell the parameter set: CryptoPro A and XchA have the same ones.
    // The name keeps them apart.
    EC_GROUP_set_curve_name(group.get(), curve.nid);
    // OpenSSL copies the group into the key, so the local one may go.
    require(EC_KEY_set_group(key, group.get()) == 1, GostReason::Internal);
}

bool engineSupplies(const GostKeyType& type) {
    ENGINE* supplier = nullptr;
    // A found engine comes with a functional reference, which ENGINE_finish gives back below; it
    // accepts null too.
    EVP_PKEY_asn1_find(&supplier, type.nid);
    const bool isOurs = supplier != nullptr && supplier == qv_eng_get_engine();
    ENGINE_finish(supplier);
    return isOurs;
}

}  // namespace

GostKey::GostKey(EC_KEY* ecKey, const GostKeyParameters& parameters)
    : ecKey_{ecKey}, type_{parameters.type}, curve_{parameters.curve} {
    check(qv_crypt_ec_key_create(qv_eng_get0_crypt(), QV_CRYPT_KEY_GOST3410, curve_.cryptId,
                                 qv_crypt::out(cryptKey_)));
    fill_GOST_EC_params(ecKey_, curve_);
}

GostKey::Point GostKey::publicPoint() const {
    const EC_POINT* point = nonNull(EC_KEY_get0_public_key(ecKey_), Reason::NoPublicKey);
    Point result{BignumPtr{nonNull(BN_new())}, BignumPtr{nonNull(BN_new())}};
    require(EC_POINT_get_affine_coordinates(EC_KEY_get0_group(ecKey_), point, result.x.get(), result.y.get(),
                                            nullptr),
            Reason::EcLibrary);
    return result;
}

Bytes GostKey::publicKey() const {
    const auto [x, y] = publicPoint();
    Bytes bytes(curve_.publicKeySize());
    const int half = static_cast<int>(bytes.size() / 2);
    // BN_bn2lebinpad pads with zeros up to `half` and returns -1 for a number that does not fit.
    // For a 256-bit key, X fills bytes 0 to 31 and Y bytes 32 to 63.
    require(BN_bn2lebinpad(x.get(), &bytes[0], half) == half &&
                BN_bn2lebinpad(y.get(), &bytes[half], half) == half,
            Reason::InvalidArgument);
    return bytes;
}

void GostKey::setPublicKey(ByteView point) {
    // Goes first, so that a point refused here never reaches the EC_KEY.
    check(qv_crypt_ec_key_set(cryptKey_.get(), point.data(), point.size(), nullptr, 0, true));
    setOpenSslPublicKey(point);
}

void GostKey::setOpenSslPublicKey(ByteView bytes) {
    const EC_GROUP* group = EC_KEY_get0_group(ecKey_);
    const EcPointPtr point{nonNull(EC_POINT_new(group))};
    const std::size_t half = bytes.size() / 2;
    require(EC_POINT_set_affine_coordinates(group, point.get(), fromLittleEndian(bytes.first(half)).get(),
                                            fromLittleEndian(bytes.last(half)).get(), nullptr),
            Reason::WrongKey);
    require(EC_KEY_set_public_key(ecKey_, point.get()), Reason::EcLibrary);
}

// Compares the curve's numbers and not its nid, so a key on CryptoPro A can agree with one on XchA
// or on TC26's 256-bit set B.
Bytes GostKey::peerKeyOf(const GostKey& peer) const {
    // The point has been checked only against the curve that it came with.
    require(peer.curve_.cryptId == curve_.cryptId, Reason::WrongKey);
    return peer.publicKey();
}

bool GostKey::verify(ByteView digest, ByteView signature) const {
    // Turning the whole signature round swaps the halves and their byte order at once: s = 01 02,
    // r = 03 04 becomes 04 03 02 01, which is r then s, each little-endian.
    const Bytes reversed{signature.rbegin(), signature.rend()};
    const auto result =
        qv_crypt_ec_verify(cryptKey_.get(), digest.data(), digest.size(), reversed.data(), reversed.size());
    if (result == QV_CRYPT_INVALID_SIGNATURE) return false;
    check(result);
    return true;
}

GostKey* findGostKey(const EVP_PKEY* key) {
    // The type must be known before the cast below, as EVP_PKEY_get0 returns an untyped pointer.
    if (key == nullptr || findGostKeyType(EVP_PKEY_get_id(key)) == nullptr) return nullptr;
    return attached<GostKey>(static_cast<const EC_KEY*>(EVP_PKEY_get0(key)));
}

GostKey& gostKeyOf(const EVP_PKEY* key) {
    return *nonNull(findGostKey(key), Reason::WrongKey);
}

void assignGostKey(EVP_PKEY* target, EcKeyPtr ecKey, std::unique_ptr<GostKey> object) {
    const GostKeyType& type = object->type();
    // From here on the EC_KEY owns the object, so a failure in the next steps frees both. The
    // EC_KEY itself is released only once `target` has taken it.
    attach(ecKey.get(), std::move(object));
    require(engineSupplies(type), Reason::EngineNotDefault);
    require(EVP_PKEY_assign(target, type.nid, ecKey.get()) == 1);
    ecKey.release();
}

}  // namespace quorlet::engine
