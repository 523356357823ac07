// A pkcs11: URI is parsed or refused, and its attributes never hold more than its text did.

#include <cstdlib>

#include "engine/errors.h"
#include "engine/standalone/p11_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr std::string_view kShortestAttribute = ";id=";
    try {
        size_t accounted = 0;
        for (const auto& attribute :
             quorlet::engine::qv_eng_p11_uri_parse({reinterpret_cast<const char*>(data), size})) {
            accounted += kShortestAttribute.size() + attribute.value.size();
        }
        if (accounted > size) std::abort();
    } catch (const quorlet::engine::Failure&) {
        ERR_clear_error();
    }
    return 0;
}
