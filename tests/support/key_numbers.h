// A token that is short of key numbers, without the cost of making that many keys.
#pragma once

#include <set>

#include "simulator/card/card.h"

namespace quorlet::test {

inline void occupyNumbersExcept(sim::Card& card, const std::set<sim::FileId>& free) {
    auto& files = card.memory.find({sim::kMasterFile, 0x1000, 0x1000, 0x6004})->children;
    for (sim::FileId number = 1; number <= 255; ++number) {
        if (!free.contains(number)) files.push_back({.id = number});
    }
}

}  // namespace quorlet::test
