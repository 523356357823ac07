// The ways to derive a key, and what they share. Each computes the value, completes the template and makes
// the object.
#pragma once

#include <cstdint>

#include "operations/base/key_view.h"
#include "operations/keys/token_key.h"
#include "operations/mechanisms/pkcs11_mechanism.h"

namespace quorlet {

// A request that has passed the checks common to all mechanisms.
struct Derivation {
    Session& session;
    const CK_MECHANISM& mechanism;
    KeyView& baseKey;
    BaseTemplate key;

    Slot& slot() const { return baseKey.slot(); }
    CK_KEY_TYPE newKeyType() const { return requiredAttribute<CKA_KEY_TYPE>(key); }

    // Both throw CKR_MECHANISM_PARAM_INVALID.
    ByteView parameter() const { return parameterBytes(mechanism.pParameter, mechanism.ulParameterLen); }
    template <typename Structure>
    Structure parameterAs() const {
        return callerValue<Structure>(parameter(), CKR_MECHANISM_PARAM_INVALID);
    }

    // CKR_TEMPLATE_INCONSISTENT for a template that asks for a token key.
    void requireSessionKey() const;

    // Unless the template says otherwise, the value of a session key can be read and that of a token key not.
    void addSensitivityDefaults();
    void addWrappingDefaults();

    Object& makeSessionKey(ByteView value);

    // For a secret key that the token derives into a file of its own.
    KeyFilePlace reserveTokenKey();
};

Object& DeriveGostVko(Derivation& derivation);
Object& DeriveGostKeg(Derivation& derivation);
Object& DeriveEcdh1(Derivation& derivation);
Object& DeriveKdf256(Derivation& derivation);
Object& DeriveKdfTree(Derivation& derivation);
Object& DeriveConcatenateBaseAndKey(Derivation& derivation);
Object& DeriveSp800_108_CounterKdf(Derivation& derivation);

// KDF_TREE under a key in the module's hands: `length` bytes. The request's base key is not read.
Bytes kdfTreeInSoftware(const Slot& slot, ByteView key, const KdfTreeRequest& request, size_t length);

}  // namespace quorlet
