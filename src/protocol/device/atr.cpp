#include "protocol/device/atr.h"

#include <bit>

#include "platform/pcsc.h"

namespace quorlet {
namespace {

constexpr size_t kFormatByte = 1;  // T0, after TS
constexpr uint8_t kHistoricalCountMask = 0x0F;

// T0 and each TDi announce in their high nibble which of TA, TB, TC and the next TD follow.
constexpr uint8_t kAnnouncesTaToTc = 0x70;
constexpr uint8_t kAnnouncesTd = 0x80;

}  // namespace

ByteView walkBerTlvHeader(ByteView atr) {
    if (atr.size() > platform::pcsc::CardStatus::kMaxAtrSize) return {};
    for (size_t position = kFormatByte; position < atr.size();) {
        const uint8_t indicator = atr[position];
        position += 1 + std::popcount(static_cast<uint8_t>(indicator & kAnnouncesTaToTc));
        if ((indicator & kAnnouncesTd) != 0) continue;

        const size_t count = atr[kFormatByte] & kHistoricalCountMask;
        return position + count <= atr.size() ? atr.subspan(position, count) : ByteView{};
    }
    return {};
}

}  // namespace quorlet
