// What Nettle, libgcrypt and GnuTLS have of the GOST algorithms, in the ids and byte orders of qv_crypt.
// The tests compare results with them, the benchmark speed. A failure in a peer throws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quorlet::test::gost {

using Data = std::vector<uint8_t>;

struct PeerHash {
    const char* library;
    uint32_t hash;
    std::function<Data(const Data& message)> digest;
    std::function<Data(const Data& key, const Data& message)> hmac;
};

struct PeerCipher {
    using Encrypt = std::function<void(std::span<uint8_t> data)>;

    const char* library;
    uint32_t algorithm;
    uint32_t mode;
    uint32_t meshing;
    size_t ivSize;
    std::function<Encrypt(const Data& key, const Data& iv)> start;
};

struct PeerMac {
    const char* library;
    uint32_t algorithm;
    uint32_t meshing;
    std::function<Data(const Data& key, const Data& message)> compute;
};

struct PeerKey {
    std::function<Data(const Data& digest)> sign;
    std::function<bool(const Data& digest, const Data& signature)> verify;
    // With Streebog-256; empty where the library has no VKO.
    std::function<Data(const Data& peer, const Data& ukm)> vko;
};

struct PeerCurve {
    const char* library;
    uint32_t curve;
    std::function<PeerKey(const Data& publicKey, const Data& privateKey)> load;
};

struct Peers {
    std::vector<PeerHash> hashes;
    std::vector<PeerCipher> ciphers;
    std::vector<PeerMac> macs;
    std::vector<PeerCurve> curves;
};

void addNettle(Peers& peers);
void addLibgcrypt(Peers& peers);
void addGnutls(Peers& peers);

inline Peers allPeers() {
    Peers peers;
    addNettle(peers);
    addLibgcrypt(peers);
    addGnutls(peers);
    return peers;
}

}  // namespace quorlet::test::gost
