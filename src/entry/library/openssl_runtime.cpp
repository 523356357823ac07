#include "entry/library/openssl_runtime.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstdint>

namespace quorlet {
namespace {

// Registration numbers that Russian certificates carry in their subject, each of a fixed count of digits.
struct NumericAttribute {
    const char* oid;
    const char* name;
    long digits;
};

constexpr NumericAttribute kNumericAttributes[] = {
    {"1.2.643.100.4", "INNLE", 10},
    {"1.2.643.100.5", "OGRNIP", 15},
};

bool registerAttribute(const NumericAttribute& attribute) {
    // Creating one that OpenSSL knows already leaves an error that is of no interest.
    ERR_set_mark();
    int nid = OBJ_create(attribute.oid, attribute.name, attribute.name);
    if (nid == NID_undef) nid = OBJ_txt2nid(attribute.name);
    ERR_pop_to_mark();
    return nid != NID_undef && ASN1_STRING_TABLE_add(nid, attribute.digits, attribute.digits,
                                                     B_ASN1_NUMERICSTRING, STABLE_NO_MASK) == 1;
}

}  // namespace

bool initOpenSsl() noexcept {
    // Without its exit handler OpenSSL stays usable for a host that calls in while it exits.
    constexpr std::uint64_t kOptions = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                       OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT;
    if (OPENSSL_init_crypto(kOptions, nullptr) != 1) return false;
    // TODO(engine): load the engine and make it the default for everything but random numbers.
    return std::ranges::all_of(kNumericAttributes, registerAttribute);
}

bool cleanupOpenSsl() noexcept {
    ASN1_STRING_TABLE_cleanup();
    // TODO(engine): unregister, finish and unload the engine.
    return true;
}

}  // namespace quorlet
