// The part of the pkcs11: URI scheme (RFC 7512) that the engine understands.
#pragma once

#include <string_view>
#include <vector>

#include "engine/util/bytes.h"

namespace quorlet::engine {

enum class UriField { Manufacturer, Serial, Model, Token, Id, Object, Type, PinValue, PinSource };

struct UriAttribute {
    UriField field;
    // Decoded. Any of them is kept as a PIN would be.
    Secret value;

    std::string_view text() const { return {reinterpret_cast<const char*>(value.data()), value.size()}; }
};

// The attributes in the order written.
std::vector<UriAttribute> qv_eng_p11_uri_parse(std::string_view uri);

}  // namespace quorlet::engine
