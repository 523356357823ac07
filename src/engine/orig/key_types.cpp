/*
 * Builds the tables of OpenSSL methods for the key types offered by the engine. Each row of
 * kKeyTypes joins an identifier and its names to a Family, whose two functions fill in the ASN.1
 * and the key method. The KeyTypes constructor makes both methods for each row and keeps them; the
 * look-ups then return pointers that KeyTypes still owns. A type added to kKeyTypes therefore
 * appears in nids() and in both look-ups.
 */
#include "engine/orig/key_types.h"

#include <algorithm>
#include <array>

namespace quorlet::engine {
namespace {

// Without an ENGINE to fill in, the look-up gives OpenSSL's own method.
void copyBuiltInAsn1Method(EVP_PKEY_ASN1_METHOD* method, int nid) {
    EVP_PKEY_asn1_copy(method, nonNull(EVP_PKEY_asn1_find(nullptr, nid), Reason::Internal));
}

// The behaviour that several key types share. The fill functions receive the identifier because
// one family serves several types.
struct Family {
    void (*fillAsn1)(EVP_PKEY_ASN1_METHOD*, int nid);
    void (*fillPkey)(EVP_PKEY_METHOD*, int nid);
    // Copying a method leaves its flags behind.
    int asn1Flags = 0;
    int pkeyFlags = 0;
};

constexpr Family kRsa{copyBuiltInAsn1Method, fillRsaPkeyMethod, ASN1_PKEY_SIGPARAM_NULL,
                      EVP_PKEY_FLAG_AUTOARGLEN};
constexpr Family kEc{copyBuiltInAsn1Method, fillEcPkeyMethod};
constexpr Family kGost{fillGostAsn1Method, fillGostPkeyMethod};
constexpr Family kMac{fillMacAsn1Method, fillMacPkeyMethod};

// `family` refers to one of the constants above, which live as long as the program.
struct KeyType {
    int nid;
    const Family& family;
    const char* pemName;
    const char* description;
};

constexpr KeyType kKeyTypes[] = {
    {NID_rsaEncryption, kRsa, "rsaEncryption", "Default RSA ameth"},
    {NID_X9_62_id_ecPublicKey, kEc, "id-ecPublicKey", "Default EC ameth"},
    {NID_id_GostR3410_2001, kGost, "gost2001", "GOST R 34.10-2001"},
    {NID_id_Gost28147_89_MAC, kMac, "gost-mac", "GOST 28147-89 MAC"},
    {NID_id_GostR3410_2012_256, kGost, "gost2012_256", "GOST R 34.10-2012 with 256 bit modulus"},
    {NID_id_GostR3410_2012_512, kGost, "gost2012_512", "GOST R 34.10-2012 with 512 bit modulus"},
    {NID_gost_mac_12, kMac, "gost-mac-12", "GOST 28147-89 MAC with 2012 params"},
    {NID_kuznyechik_mac, kMac, "kuznyechik-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Kuznechik cipher"},
    {NID_magma_mac, kMac, "magma-mac", "GOST 34.13-2018 MAC with GOST 34.12-2018 Magma cipher"},
};

// Computed from kKeyTypes at compile time, so the list cannot drift from the table. Its static
// storage lets nids() return a span that stays valid.
constexpr auto kNids = [] {
    std::array<int, std::size(kKeyTypes)> nids{};
    std::ranges::transform(kKeyTypes, nids.begin(), &KeyType::nid);
    return nids;
}();

// Identifier, flags and names are given at creation because a fill function that copies a built-in
// method does not bring them along.
Asn1MethodPtr register_ameth_gost(const KeyType& type) {
    Asn1MethodPtr method{
        nonNull(EVP_PKEY_asn1_new(type.nid, type.family.asn1Flags, type.pemName, type.description))};
    type.family.fillAsn1(method.get(), type.nid);
    return method;
}

PkeyMethodPtr register_pmeth_gost(const KeyType& type) {
    PkeyMethodPtr method{nonNull(EVP_PKEY_meth_new(type.nid, type.family.pkeyFlags))};
    type.family.fillPkey(method.get(), type.nid);
    return method;
}

}  // namespace

KeyTypes::KeyTypes() {
    for (const KeyType& type : kKeyTypes) {
        // Each method has its owner at once, so a failure in a later step frees what was already
        // made.
        Asn1MethodPtr asn1 = register_ameth_gost(type);
        PkeyMethodPtr pkey = register_pmeth_gost(type);
        methods_.push_back({type.nid, std::move(asn1), std::move(pkey)});
    }
}

std::span<const int> KeyTypes::nids() {
    return kNids;
}

// Returns null for an identifier that is not in kKeyTypes. The caller must not free the result,
// which lasts no longer than this object.
EVP_PKEY_ASN1_METHOD* KeyTypes::asn1Method(int nid) const {
    const auto found = std::ranges::find(methods_, nid, &Methods::nid);
    return found != methods_.end() ? found->asn1.get() : nullptr;
}

EVP_PKEY_METHOD* KeyTypes::pkeyMethod(int nid) const {
    const auto found = std::ranges::find(methods_, nid, &Methods::nid);
    return found != methods_.end() ? found->pkey.get() : nullptr;
}

}  // namespace quorlet::engine
