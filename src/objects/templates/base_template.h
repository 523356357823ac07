// A PKCS#11 template: an ordered list of attributes, with the rules for reading, matching and validating it.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/exceptions.h"
#include "objects/attributes/attribute.h"

namespace quorlet {

// Set and Merge keep one attribute per type. A template made from a caller's array keeps the caller's
// duplicates until Validate refuses them; every look-up takes the first attribute of a type.
class BaseTemplate {
public:
    BaseTemplate() = default;
    BaseTemplate(std::initializer_list<BaseAttribute> attributes) : attributes_{attributes} {}
    // A null array gives an empty template. Throws what CreateAttribute throws.
    BaseTemplate(const CK_ATTRIBUTE* array, CK_ULONG count);

    auto begin() const { return attributes_.begin(); }
    auto end() const { return attributes_.end(); }
    std::size_t size() const { return attributes_.size(); }

    // The pointer, like a view from bytesOf, lasts until the template is next changed.
    const BaseAttribute* Find(CK_ATTRIBUTE_TYPE type) const;
    bool Has(CK_ATTRIBUTE_TYPE type) const { return Find(type) != nullptr; }
    bool hasAnyOf(std::span<const CK_ATTRIBUTE_TYPE> types) const;
    bool hasAllOf(std::span<const CK_ATTRIBUTE_TYPE> types) const;

    // An absent attribute is neither true nor false. A boolean attribute holds 0 or 1 whatever byte it was
    // made from, so one that is true is also exactly 1.
    bool isTrue(CK_ATTRIBUTE_TYPE type) const;
    bool isFalse(CK_ATTRIBUTE_TYPE type) const;
    // Empty when the attribute is absent.
    ByteView bytesOf(CK_ATTRIBUTE_TYPE type) const;

    template <CK_ATTRIBUTE_TYPE N>
    std::optional<typename Attribute<N>::Value> getAttribute() const {
        const BaseAttribute* attribute = Find(N);
        if (!attribute) return std::nullopt;
        return Attribute<N>::read(*attribute);
    }

    // Replaces the attribute of that type in its place, or appends.
    void Set(BaseAttribute attribute);
    void setIfAbsent(BaseAttribute attribute);
    void Merge(const BaseTemplate& other);
    void Remove(CK_ATTRIBUTE_TYPE type);

    template <CK_ATTRIBUTE_TYPE N>
    void setAttribute(typename Attribute<N>::Input value) {
        Set(Attribute<N>::make(value));
    }
    template <CK_ATTRIBUTE_TYPE N>
    void setIfAbsent(typename Attribute<N>::Input value) {
        setIfAbsent(Attribute<N>::make(value));
    }

    // The work of C_GetAttributeValue: fills every entry it can and gives the code of the last one that
    // failed.
    CK_RV GetAttributeValue(CK_ATTRIBUTE* array, CK_ULONG count) const;
    // Whether the value of that type must not leave the library.
    bool IsSensitive(CK_ATTRIBUTE_TYPE type) const;
    // Whether every attribute of `search` has an equal one here.
    bool Matches(const BaseTemplate& search) const;
    bool HasTypesOf(const BaseTemplate& other) const;
    // The first attribute that is unknown, malformed, foreign to the class or repeated decides the result.
    CK_RV Validate() const;

private:
    std::vector<BaseAttribute> attributes_;
};

// The attribute's value; CKR_TEMPLATE_INCOMPLETE when it is absent.
template <CK_ATTRIBUTE_TYPE N>
auto requiredAttribute(const BaseTemplate& attributes) {
    auto value = attributes.getAttribute<N>();
    require(value.has_value(), CKR_TEMPLATE_INCOMPLETE);
    return std::move(*value);
}

// The argument check of a caller's array: CKR_OK or CKR_ARGUMENTS_BAD. An empty array is bad. Without
// `requireValues` an entry may have a null value, which asks for the length.
CK_RV CheckAttributeArray(const CK_ATTRIBUTE* array, CK_ULONG count, bool requireValues);

// The types whose values a storager may leave out until it is asked for them.
bool IsOnDemandAttributeType(CK_ATTRIBUTE_TYPE type);
bool HasOnDemandAttribute(const BaseTemplate& attributes);

}  // namespace quorlet
