// Makes usable tokens: formatted, with the module's directory tree and both PINs.
#pragma once

#include "simulator/card/pin.h"

namespace quorlet::sim {

constexpr std::string_view kLabel = "Simulated token";
constexpr unsigned kPinTries = 10;
constexpr std::size_t kMinPinLength = 6;

enum class Condition {
    Blank,  // as it leaves the factory: no label, and both PINs flagged as the default ones
    Ready,  // as its owner has initialised it: kLabel, and no PIN that has to be changed
};

// In either condition the PINs are kUserPin and kSoPin, and both the SO and the user may change the user's.
Card makeToken(const Model& model, Condition condition = Condition::Ready);
Card makeToken(std::string_view modelName = kDefaultModel, Condition condition = Condition::Ready);

}  // namespace quorlet::sim
