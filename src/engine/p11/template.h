// Arguments in the form in which PKCS#11 takes them.
#pragma once

#include <quorlet/pkcs11.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/util/bytes.h"

namespace quorlet::engine {

// PKCS#11 takes input through pointers that are not const, and may refuse a null one even for no bytes.
inline CK_BYTE* inputPointer(ByteView bytes) {
    static constexpr CK_BYTE kNothing = 0;
    return const_cast<CK_BYTE*>(bytes.empty() ? &kNothing : bytes.data());
}

inline CK_ULONG lengthOf(ByteView bytes) {
    return static_cast<CK_ULONG>(bytes.size());
}

// Attributes that own their values.
class Template {
public:
    struct Attribute {
        Attribute(CK_ATTRIBUTE_TYPE attribute, ByteView bytes)
            : type{attribute}, value{bytes.begin(), bytes.end()} {}
        Attribute(CK_ATTRIBUTE_TYPE attribute, CK_ULONG number)
            : Attribute{attribute, viewOf(&number, sizeof number)} {}
        Attribute(CK_ATTRIBUTE_TYPE attribute, bool flag)
            : type{attribute}, value(1, flag ? CK_TRUE : CK_FALSE) {}

        CK_ATTRIBUTE_TYPE type;
        Bytes value;
    };

    Template(std::initializer_list<Attribute> attributes = {}) : attributes_{attributes} {}

    void add(Attribute attribute) { attributes_.push_back(std::move(attribute)); }

    // Points into this object.
    std::vector<CK_ATTRIBUTE> array() const {
        std::vector<CK_ATTRIBUTE> array;
        for (const auto& [type, value] : attributes_)
            array.push_back({type, inputPointer(value), lengthOf(value)});
        return array;
    }

private:
    std::vector<Attribute> attributes_;
};

}  // namespace quorlet::engine
