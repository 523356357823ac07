// The token models, as data. A test that needs another card copies one and changes it.
#pragma once

#include <map>
#include <optional>
#include <set>

#include "simulator/card/bytes.h"

namespace quorlet::sim {

// The values are PC/SC's.
enum class Protocol : std::uint32_t { T0 = 1, T1 = 2 };

// What a model does beyond the commands that all of them know. What it *says* it does is in its answers.
enum class Ability {
    Cryptography,       // has the key directories and uses keys
    TextPins,           // takes a typed PIN under tag A6; A5 is then for raw 32-byte values only
    TwoBitPinFlags,     // reports a changed PIN in bit 1 of the PIN's flags instead of bit 0
    RepairFormat,       // can be formatted without the SO PIN once that is blocked
    ExtendedFormat,     // 80 41
    SecureMessaging,    // 80 87
    LabelObject,        // keeps its label as a data object instead of in a file
    Ndef,               // has the NFC application
    Management,         // has the storage areas and the other 80 59 commands
    TrustedStorage,     // holds a key of its own and trusted certificates
    ChallengeResponse,  // 80 7E 00 with a challenge
    FlashDrive,
    Journal,
    DirectAgreement,  // takes a key agreement's template without a stored environment
    UnhashedVko,      // answers VKO with the point, and leaves its hash to the host
};

// What a model computes, in the groups in which the models differ.
enum class Algorithm {
    Gost89,
    Gost89SetZ,
    Gost2015Ciphers,  // Magma and Kuznyechik
    Mgm,
    Aes,  // with its key wrap
    Crisp,
    Hmac,               // with KDF_TREE
    KeyUnwrapping,      // the GOST 28147-89 wrap, KImp15, and joining two keys
    Gost2001,           // the 1994 hash, the three CryptoPro curves, and VKO with them
    Gost2012,           // the 2012 hashes, the 512-bit curves A and B, and VKO to 256 bits
    GostEdwardsCurves,  // the 256-bit curve A and the 512-bit curve C
    Vko512,
    Ec256,          // P-256, secp256k1 and ECDH
    LargeEcCurves,  // P-384 and P-521
    Ed25519,
};

struct Model {
    std::string name;
    std::string historicalBytes;
    Protocol protocol = Protocol::T1;
    std::size_t maxPinLength = 0;
    std::set<Ability> abilities;
    std::set<Algorithm> algorithms;
    std::set<std::size_t> rsaBits;

    // The answer to 80 71; the older models do not know the command.
    std::optional<Bytes> deviceInfo;
    // Answers to GET DATA 01 xx that never change, by xx.
    std::map<std::uint8_t, Bytes> fixedData;
    // Data objects that the other models have and this one answers with 6A81.
    std::set<std::uint8_t> missingData;

    bool can(Ability ability) const { return abilities.contains(ability); }
    Bytes atr() const;
    std::uint8_t firmware() const;
    std::size_t memorySize() const;
};

constexpr std::uint8_t kDeviceDataTag = 0x89;

constexpr std::string_view kDefaultModel = "vel";

// "vel", "qvsc", "ky", "velsc", "mora" and "ky6"; simulator/README.md describes them.
const std::vector<Model>& models();

// Throws std::invalid_argument for a name that is none of them.
const Model& model(std::string_view name = kDefaultModel);

}  // namespace quorlet::sim
