// The input is a protocol byte, a command and the card's answers, each after a byte with its length.

#include <algorithm>
#include <cstdlib>

#include "core/byte_reader.h"
#include "transport/apdu_exchange.h"

using namespace quorlet;
namespace pcsc = platform::pcsc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ByteReader in{{data, size}};
    const auto protocol = static_cast<pcsc::Protocol>(in.u8() % 3);
    // A length beyond the end is cut to what is left: a byte of 200 with 10 bytes after it gives
    // those 10. Once the input is used up, further answers are empty.
    const auto next = [&in] {
        const std::size_t length = in.empty() ? 0 : in.u8();
        return in.take(std::min(length, in.remaining()));
    };

    const ByteView command = next();
    ByteView last;
    const Response response = exchangeApdu(
        protocol, command, [&](ApduRole, ByteView, MutableByteView buffer, std::size_t& received) {
            last = next();
            received = last.size();
            // The length is set before the refusal, so the caller can learn how much room the
            // answer needs.
            if (received > buffer.size()) return pcsc::kInsufficientBuffer;
            std::ranges::copy(last, buffer.begin());
            return pcsc::kSuccess;
        });

    constexpr std::uint8_t kSuccessWord[] = {0x90, 0x00};
    const bool cardSaidSuccess = last.size() >= 2 && equalBytes(last.last(2), kSuccessWord);
    // Status 0 may only come from a last answer that ends in 90 00; an empty or one-byte answer
    // can't count as success.
    if (response.status == 0 && !cardSaidSuccess) std::abort();
    return 0;
}
