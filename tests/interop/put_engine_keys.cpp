// Puts on the token the key pairs that the script openssl-engine works with.

#include "engine/known_keys.h"

int main() {
    using namespace quorlet::test;
    Client client;
    client.initialize();
    client.openSession();
    client.login();
    // The known pairs have values fixed beforehand, so they are imported; the pairs requested
    // below are generated with fresh values.
    for (const KnownKey* key : {&kRfc4490Key, &kRfc9189Key256, &kRfc9189Key512}) importPair(client, *key);

    const std::pair<const char*, PairRequest> requests[] = {
        {"gost2001", gostPair(oids::kCryptoProA, oids::kGost94)},
        {"gost256", gostPair(oids::kCryptoProA, oids::kStreebog256)},
        {"gost512", gostPair(oids::kTc26_512A, oids::kStreebog512)},
        {"rsa", rsaPair(2048)},
        {"ec", ecPair()},
    };
    for (const auto& [name, request] : requests) {
        // CKA_TOKEN keeps the pair after the session ends. The id and the label are the same text,
        // so the pair "ec" can be found by either.
        const auto named = request.with({{CKA_TOKEN, true}, {CKA_ID, name}, {CKA_LABEL, name}});
        // The GOST and EC private keys need CKA_DERIVE to take part in key agreement; an RSA pair
        // has no use for it.
        generatePair(client, request.mechanism == CKM_RSA_PKCS_KEY_PAIR_GEN
                                 ? named
                                 : named.withPrivate({{CKA_DERIVE, true}}));
    }
}
