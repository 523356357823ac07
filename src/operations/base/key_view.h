// A key object as an operation sees it: on its slot, with its attributes fetched once.
#pragma once

#include <cstdint>

#include "core/exceptions.h"
#include "objects/object.h"

namespace quorlet {

class Slot;

// An operation may keep one between calls, but reads through it only after checkOperationKey.
class KeyView {
public:
    KeyView(Slot& slot, const Object& key) : slot_{&slot}, object_{&key}, fetched_{key.FetchTemplate()} {}

    Slot& slot() const { return *slot_; }
    const Object& object() const { return *object_; }
    bool isOnToken() const { return object_->IsTokenObject(); }

    // Without CKA_VALUE and the other on-demand attributes, until `value` has been called.
    const FullTemplate& attributes() const { return fetched_.attributes(); }

    // These throw CKR_TEMPLATE_INCOMPLETE for a key without the attribute.
    template <CK_ATTRIBUTE_TYPE N>
    auto required() const {
        return requiredAttribute<N>(attributes());
    }
    CK_KEY_TYPE keyType() const { return required<CKA_KEY_TYPE>(); }
    uint8_t keyNumber() const { return lowByte(required<CKA_VENDOR_KEY_NUMBER>()); }

    // Throws `otherwise` for a key whose value the module does not have.
    Bytes value(CK_RV otherwise = CKR_TEMPLATE_INCOMPLETE) {
        auto value = fetched_.getAttribute<CKA_VALUE>();
        require(value.has_value(), otherwise);
        return std::move(*value);
    }

private:
    Slot* slot_;
    const Object* object_;
    StoragerTemplate fetched_;
};

// The identity under which the token holds a key; its low byte is the key's reference in commands. Throws
// `otherwise` for a key that has no key file.
uint16_t tokenKeyObjectId(const Object& key, CK_RV otherwise = CKR_KEY_HANDLE_INVALID);

}  // namespace quorlet
