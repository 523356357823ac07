// The one way to a new key on the token, be it generated, imported, unwrapped or derived: reserve a number,
// have the token write the key's file, and register the object. A failure leaves neither file nor object.
//
//     const KeyFilePlace place = reserveKeyFile(session, key);
//     return storeNewKeyObject(session, FullTemplate{key}, place, [&] { ... });
#pragma once

#include <cstdint>
#include <functional>

#include "core/noncopyable.h"
#include "objects/object.h"
#include "protocol/keys/key_pairs.h"
#include "protocol/keys/secret_keys.h"

namespace quorlet {

class Session;
class Slot;

struct KeyFilePlace {
    uint8_t number;
    AccessCondition access;
};

// A free key number; CKR_DEVICE_MEMORY when there is none. With `keepOneFree`, a GOST R 34.10 key gets the
// number 1 only as the last. Nothing on the token notes the choice, so it holds for this transaction only.
uint8_t allocateNewKeyFileId(Slot& slot, CK_KEY_TYPE keyType, bool keepOneFree, bool secretKey);

AccessCondition accessConditionFromTemplate(const Slot& slot, const BaseTemplate& key);

// Checks that the session may write token keys, and allocates a number. Both note the number in the template,
// over any of the caller's; the second is for the other half of a pair that has a number.
KeyFilePlace reserveKeyFile(Session& session, BaseTemplate& key, bool keepOneFree = false);
KeyFilePlace shareKeyFileNumber(const Slot& slot, BaseTemplate& key, uint8_t number);

// What the commands need for a GOST 28147-89, Magma, Kuznyechik or twin key. Completes its parameter set.
NewSecretKey describeSecretKeyFile(const Slot& slot, BaseTemplate& key, KeyFilePlace place);
GostKeyEnvironment gostKeyEnvironment(Slot& slot);

// `key` is the finished template, without the key's secret. `write` throws if the token refuses, and then
// leaves no file, as the command functions do not.
Object& storeNewKeyObject(Session& session, const FullTemplate& key, KeyFilePlace place,
                          const std::function<void()>& write);

// Deletes a key's file unless an object has taken it over.
class NewKeyFileGuard : Noncopyable {
public:
    NewKeyFileGuard(Session& session, CK_OBJECT_CLASS keyClass, uint8_t number);

    Object& registerObject(const FullTemplate& key);

private:
    Session& session_;
    uint8_t number_;
    FileCleanup cleanup_;
};

// Takes back a key that this call made, whatever its attributes allow an application.
void discardNewKey(Session& session, CK_OBJECT_HANDLE key) noexcept;

}  // namespace quorlet
