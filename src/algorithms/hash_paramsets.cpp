/*
 * Translates between the names of a GOST hash through one constant table, kHashes. Lookups by
 * identifier, mechanism, index or enum value all scan it with hashWhere, which returns the first
 * matching row or throws, so a caller gets a real row or an exception. The yes-or-no identifier
 * checks bypass the table and compare with the oid constants directly, so a new hash has to be
 * added in both places. Nothing here changes at run time, and the functions can be called in any
 * order.
 */
#include "algorithms/hash_paramsets.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "algorithms/oids.h"

namespace quorlet {
namespace {

constexpr uint8_t kEmptyGost94[] = {0x98, 0x1E, 0x5F, 0x3C, 0xA3, 0x0C, 0x84, 0x14, 0x87, 0x83, 0x0F,
                                    0x84, 0xFB, 0x43, 0x3E, 0x13, 0xAC, 0x11, 0x01, 0x56, 0x9B, 0x9C,
                                    0x13, 0x58, 0x4A, 0xC4, 0x83, 0x23, 0x4C, 0xD6, 0x56, 0xC0};
constexpr uint8_t kEmptyStreebog256[] = {0x3F, 0x53, 0x9A, 0x21, 0x3E, 0x97, 0xC8, 0x02, 0xCC, 0x22, 0x9D,
                                         0x47, 0x4C, 0x6A, 0xA3, 0x2A, 0x82, 0x5A, 0x36, 0x0B, 0x2A, 0x93,
                                         0x3A, 0x94, 0x9F, 0xD9, 0x25, 0x20, 0x8D, 0x9C, 0xE1, 0xBB};
constexpr uint8_t kEmptyStreebog512[] = {
    0x8E, 0x94, 0x5D, 0xA2, 0x09, 0xAA, 0x86, 0x9F, 0x04, 0x55, 0x92, 0x85, 0x29, 0xBC, 0xAE, 0x46,
    0x79, 0xE9, 0x87, 0x3A, 0xB7, 0x07, 0xB5, 0x53, 0x15, 0xF5, 0x6C, 0xEB, 0x98, 0xBE, 0xF0, 0xA7,
    0x36, 0x2F, 0x71, 0x55, 0x28, 0x35, 0x6E, 0xE8, 0x3C, 0xDA, 0x5F, 0x2A, 0xAC, 0x4C, 0x6A, 0xD2,
    0xBA, 0x3A, 0x71, 0x5C, 0x1B, 0xCD, 0x81, 0xCB, 0x8E, 0x9F, 0x90, 0xBF, 0x4C, 0x1C, 0x1A, 0x8A};
constexpr uint8_t kEmptyGost94Test[] = {0xCE, 0x85, 0xB9, 0x9C, 0xC4, 0x67, 0x52, 0xFF, 0xFE, 0xE3, 0x5C,
                                        0xAB, 0x9A, 0x7B, 0x02, 0x78, 0xAB, 0xB4, 0xC2, 0xD2, 0x05, 0x5C,
                                        0xFF, 0x68, 0x5A, 0xF4, 0x91, 0x2C, 0x49, 0x49, 0x0F, 0x8D};

// The token selects the 2012 hashes as algorithms, and the 1994 hash by its parameters.
constexpr uint8_t kTagAlgorithm = 0x80;
constexpr uint8_t kTagParameter = 0x8B;

// One row holds all the names of one hash. An empty oid or optional means that the hash has no
// such name, and a lookup must not let that count as a match.
struct Hash {
    HashParamset paramset;
    ByteView oid;
    std::optional<CK_MECHANISM_TYPE> mechanism;
    std::optional<uint8_t> keyFileIndex;
    uint8_t selectorTag;
    uint8_t selector;
    // A view of one of the static arrays above, so it stays valid after the lookup returns.
    ByteView emptyDigest;
};

constexpr Hash kHashes[] = {
    {HashParamset::Gost94, oid::kGost3411_94, CKM_GOSTR3411, 0, kTagParameter, 0xA0, kEmptyGost94},
    {HashParamset::Streebog256, oid::kStreebog256, CKM_GOSTR3411_12_256, 2, kTagAlgorithm, 0x02,
     kEmptyStreebog256},
    {HashParamset::Streebog512, oid::kStreebog512, CKM_GOSTR3411_12_512, 1, kTagAlgorithm, 0x01,
     kEmptyStreebog512},
    {HashParamset::Gost94Test, {}, {}, {}, kTagParameter, 0x20, kEmptyGost94Test},
};

template <typename Predicate>
const Hash& hashWhere(Predicate matches) {
    const auto found = std::ranges::find_if(kHashes, matches);
    if (found == std::end(kHashes)) throw std::invalid_argument("wrong paramset");
    // The row has static storage, so the reference outlives the call.
    return *found;
}

const Hash& hashOf(HashParamset paramset) {
    return hashWhere([&](const Hash& hash) { return hash.paramset == paramset; });
}

}  // namespace

bool isGost3411_94ParamSetOid(ByteView oid) {
    return equalBytes(oid, oid::kGost3411_94);
}

bool isStreebog256Oid(ByteView oid) {
    return equalBytes(oid, oid::kStreebog256);
}

bool isStreebog512Oid(ByteView oid) {
    return equalBytes(oid, oid::kStreebog512);
}

bool isStreebogOid(ByteView oid) {
    return isStreebog256Oid(oid) || isStreebog512Oid(oid);
}

bool isGost3411ParamSetOid(ByteView oid) {
    return isGost3411_94ParamSetOid(oid) || isStreebogOid(oid);
}

HashParamset hashParamsetFromOid(ByteView oid) {
    // The row of Gost94Test has an empty oid, which would equal an empty argument. The first
    // condition makes an empty identifier throw instead of naming the test hash.
    return hashWhere([&](const Hash& hash) { return !oid.empty() && equalBytes(hash.oid, oid); }).paramset;
}

HashParamset hashParamsetFromMechanism(CK_MECHANISM_TYPE digestMechanism) {
    // An empty optional never equals a value, so no mechanism can lead to Gost94Test.
    return hashWhere([&](const Hash& hash) { return hash.mechanism == digestMechanism; }).paramset;
}

HashParamset hashParamsetToTokenIndex(uint8_t index) {
    // Index 1 gives Streebog512, whose enum value is 2, and index 2 gives Streebog256, so an index
    // must not be cast to HashParamset. An index of 3 or more throws.
    return hashWhere([&](const Hash& hash) { return hash.keyFileIndex == index; }).paramset;
}

ByteView hashParamsetOid(HashParamset paramset) {
    // Gost94Test has a row but no identifier; the second condition makes it throw rather than
    // return an empty view.
    return hashWhere([&](const Hash& hash) { return hash.paramset == paramset && !hash.oid.empty(); }).oid;
}

ByteView emptyMessageDigest(HashParamset paramset) {
    return hashOf(paramset).emptyDigest;
}

Bytes mseSetHashApdu(HashParamset paramset) {
    const Hash& hash = hashOf(paramset);
    // The 0x03 counts the data bytes that follow: tag, length 1 and selector. Streebog256 ends in
    // 80 01 02, Gost94 in 8B 01 A0.
    return {0x00, 0x22, 0x41, 0xAA, 0x03, hash.selectorTag, 0x01, hash.selector};
}

}  // namespace quorlet
