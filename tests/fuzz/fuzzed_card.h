// A card whose answers are the fuzzer's input.
#pragma once

#include <algorithm>

#include "core/byte_reader.h"
#include "transport/card_channel.h"

namespace quorlet::test {

// Each answer is a status word, a length byte and that many bytes. After the last, no file is found.
class FuzzedCard : public CardChannel {
public:
    explicit FuzzedCard(ByteView input) : in_{input} {}

    Response transmit(ByteView) override {
        if (in_.remaining() < 3) return {.status = 0x6A82};
        const uint16_t word = in_.u16be();
        const size_t length = in_.u8();
        return {word == 0x9000 ? 0u : word, toBytes(in_.take(std::min(length, in_.remaining())))};
    }

private:
    ByteReader in_;
};

}  // namespace quorlet::test
