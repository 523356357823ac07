// Look-up in the engine's constant tables, whose rows are known by an OpenSSL NID.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace quorlet::engine {

// Null if no row has it.
template <typename Row, std::size_t Size>
constexpr const Row* findNid(const Row (&table)[Size], int nid) {
    const Row* row = std::ranges::find(table, nid, &Row::nid);
    return row == std::end(table) ? nullptr : row;
}

}  // namespace quorlet::engine
