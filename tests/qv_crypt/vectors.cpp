/*
 * Turns text files of known answers into Vector objects and hands them one by one to a check.
 * forEachVector reads the whole file before the first check runs. The typed accessors all go
 * through text(), so a field that is absent reaches them as an empty string.
 */
#include "qv_crypt/vectors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "qv_crypt/qv_crypt.h"
#include "support/hex.h"

namespace quorlet::test::gost {
namespace {

// All kinds of id share this table, so a name must be unique across them, while ids may repeat.
// The empty name makes a missing meshing field mean the default.
constexpr std::pair<std::string_view, uint32_t> kIds[] = {
    {"gost28147-tc26-z", QV_CRYPT_CIPHER_GOST89_Z},
    {"gost28147-cryptopro-a", QV_CRYPT_CIPHER_GOST89_A},
    {"gost28147-cryptopro-b", QV_CRYPT_CIPHER_GOST89_B},
    {"gost28147-cryptopro-c", QV_CRYPT_CIPHER_GOST89_C},
    {"gost28147-cryptopro-d", QV_CRYPT_CIPHER_GOST89_D},
    {"magma", QV_CRYPT_CIPHER_MAGMA},
    {"kuznyechik", QV_CRYPT_CIPHER_KUZNYECHIK},
    {"gostr3411-94-cryptopro", QV_CRYPT_HASH_GOST94},
    {"gostr3411-94-test", QV_CRYPT_HASH_GOST94_TEST},
    {"streebog-256", QV_CRYPT_HASH_STREEBOG_256},
    {"streebog-512", QV_CRYPT_HASH_STREEBOG_512},
    {"tc26-256-a", QV_CRYPT_CURVE_TC26_256_A},
    {"cryptopro-a", QV_CRYPT_CURVE_CRYPTOPRO_A},
    {"cryptopro-b", QV_CRYPT_CURVE_CRYPTOPRO_B},
    {"cryptopro-c", QV_CRYPT_CURVE_CRYPTOPRO_C},
    {"tc26-512-a", QV_CRYPT_CURVE_TC26_512_A},
    {"tc26-512-b", QV_CRYPT_CURVE_TC26_512_B},
    {"tc26-512-c", QV_CRYPT_CURVE_TC26_512_C},
    {"ecb", QV_CRYPT_MODE_ECB},
    {"cnt", QV_CRYPT_MODE_CNT},
    {"ctr", QV_CRYPT_MODE_CTR},
    {"ctr-acpkm", QV_CRYPT_MODE_CTR},
    {"cfb", QV_CRYPT_MODE_CFB},
    {"cbc", QV_CRYPT_MODE_CBC},
    {"ofb", QV_CRYPT_MODE_OFB},
    {"none", QV_CRYPT_MESHING_NONE},
    {"cryptopro", QV_CRYPT_MESHING_DEFAULT},
    {"", QV_CRYPT_MESHING_DEFAULT},
};

}  // namespace

std::string Vector::text(const std::string& field) const {
    const auto found = fields_.find(field);
    return found != fields_.end() ? found->second : "";
}

Data Vector::bytes(const std::string& field) const {
    return hex(text(field));
}

uint32_t Vector::number(const std::string& field) const {
    // The leading zero turns a missing field into 0 instead of an exception. It does not make the
    // number octal, as stoul reads base 10 by default: "12" becomes "012" and gives 12.
    return static_cast<uint32_t>(std::stoul("0" + text(field)));
}

std::vector<std::string> Vector::list(const std::string& field) const {
    std::istringstream words{text(field)};
    std::vector<std::string> items{std::istream_iterator<std::string>{words}, {}};
    // Splitting at white space cannot yield an empty item, so the files write one as a lone "-".
    std::replace(items.begin(), items.end(), std::string{"-"}, std::string{});
    return items;
}

uint32_t Vector::id(const std::string& field) const {
    for (const auto& [name, id] : kIds) {
        if (name == text(field)) return id;
    }
    throw std::invalid_argument{"unknown name " + text(field)};
}

void forEachVector(const std::string& group, const std::function<void(const Vector&)>& check) {
    std::ifstream file{QV_CRYPT_VECTORS "/" + group + ".txt"};
    std::vector<std::pair<std::string, Vector>> vectors;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words{line};
        std::string field, equals, value;
        // The value is the rest of the line, inner spaces included. Blank lines and lines without
        // "=" set no field.
        std::getline(words >> field >> equals >> std::ws, value);
        if (field.starts_with('[')) vectors.emplace_back(field, Vector{});
        // A heading must come before the first field, because back() needs an element.
        if (equals == "=") vectors.back().second.set(field, value);
    }
    // A file that cannot be opened yields no lines and fails here, instead of passing with nothing
    // checked.
    ASSERT_FALSE(vectors.empty()) << "no vectors in " << group;
    for (const auto& [name, vector] : vectors) {
        SCOPED_TRACE(name);
        check(vector);
    }
}

}  // namespace quorlet::test::gost
