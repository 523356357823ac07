// Generating and importing RSA, GOST R 34.10 and elliptic-curve keys, and reading their public values back.
// A generation or import that fails removes the files it made. All numbers travel in the token's order,
// least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "algorithms/ec_curve.h"
#include "core/bytes.h"
#include "protocol/apdu/apdu_result.h"
#include "protocol/device/data_objects.h"
#include "protocol/keys/key_files.h"

namespace quorlet {

struct NewTokenKey {
    uint8_t number = 0;  // from allocateKeyFileId
    AccessCondition access;
    uint16_t usage = 0;
};

// RSA. Lengths are in bytes. A value too long for its field gives kWrongData (the exponent:
// kInvalidArgument); a shorter one is padded.

struct RsaPrivateComponents {
    ByteView p, q, dp, dq, qinv;
};

struct RsaPublicComponents {
    Bytes modulus;
    Bytes exponent;
};

// Gives the modulus. An empty exponent stands for 65537.
ApduResult<Bytes> generateRsaKeyPairOnToken(CardChannel& card, const NewTokenKey& key, size_t modulusLength,
                                            ByteView exponent);
ApduStatus importRsaPrivateKey(CardChannel& card, const NewTokenKey& key, size_t modulusLength,
                               const RsaPrivateComponents& components);
ApduStatus importRsaPublicKey(CardChannel& card, const NewTokenKey& key, ByteView modulus, ByteView exponent);

// From the size of the private key's file.
ApduResult<size_t> getRsaModulusLength(CardChannel& card, uint8_t number);

// Reads an RSA public key.
ApduResult<RsaPublicComponents> readFileIn6001(CardChannel& card, uint8_t number);

// GOST R 34.10. `curveId` is qv_crypt's; an unknown one gives kInvalidArgument before anything is sent.

struct GostKeyEnvironment {
    bool stored = false;       // the token's `keyFileFlag`
    bool fixedAccess = false;  // the token has PIN pairs: any pair's user may rewrite the environment
};

// Gives the public key.
ApduResult<Bytes> generateGostKeyPairOnToken(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                             GostKeyEnvironment environment);
ApduStatus importGostPrivateKey(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                GostKeyEnvironment environment, ByteView value);
ApduStatus importGostPrivateKeyWithParams(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                          GostKeyEnvironment environment, ByteView value,
                                          const ValueParameters& parameters);
ApduStatus importGostPublicKey(CardChannel& card, const NewTokenKey& key, uint32_t curveId, ByteView value);
ApduStatus importGostPublicKeyWithParams(CardChannel& card, const NewTokenKey& key, uint32_t curveId,
                                         ByteView value, ByteView params40);
ApduResult<Bytes> readGostPublicKey(CardChannel& card, uint8_t number, bool is512);

// The other curves. A public value is X then Y, or for Ed25519 the encoded point.

ApduResult<Bytes> generateEcKeyPairOnToken(CardChannel& card, const NewTokenKey& key, EcCurve curve);
ApduStatus importEcPrivateKey(CardChannel& card, const NewTokenKey& key, EcCurve curve, ByteView value);
ApduStatus importEcPublicKey(CardChannel& card, const NewTokenKey& key, EcCurve curve, ByteView value);

// The public value of a Weierstrass key, and of an Ed25519 key. Both throw DeviceErrorException for a file
// of the wrong form.
ApduResult<Bytes> readPublicKeyValue(CardChannel& card, FileId file);
ApduResult<Bytes> readEcPublicKeyValue(CardChannel& card, FileId file);

}  // namespace quorlet
