/*
 * Compares the text in a card's answer to reset with a table of prefixes and gives the kind of the
 * first that fits.
 */
#include "slots/token_kind.h"

#include <string_view>

#include "protocol/device/atr.h"

namespace quorlet {
namespace {

struct Model {
    std::string_view historicalPrefix;
    TokenKind kind;
};

// Case and spaces count: "Quorlet Vel" is Vel, while "QuorletVelsc" is Classic. No prefix starts
// another, so the order is free.
constexpr Model kModels[] = {
    {"Quorlet Ky ", TokenKind::Classic}, {"QuorletVelsc", TokenKind::Classic},
    {"QvSC", TokenKind::Classic},        {"QuorletKyBT", TokenKind::Classic},
    {"Quorletmora", TokenKind::Light},   {"QuorletMoraSC2", TokenKind::Light},
    {"Quorlet Vel", TokenKind::Vel},
};

}  // namespace

TokenKind tokenKindFromAtr(ByteView atr) {
    const std::string_view historical = asText(walkBerTlvHeader(atr));
    for (const Model& model : kModels) {
        if (historical.starts_with(model.historicalPrefix)) return model.kind;
    }
    return TokenKind::None;
}

}  // namespace quorlet
