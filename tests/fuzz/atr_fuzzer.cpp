// The historical bytes of any ATR lie inside it, behind TS and T0, and are as many as T0 says.

#include <cstdlib>

#include "protocol/device/atr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const quorlet::ByteView historical = quorlet::walkBerTlvHeader({data, size});
    if (historical.empty()) return 0;
    const bool inside = historical.data() >= data + 2 && historical.data() + historical.size() <= data + size;
    if (!inside || historical.size() != (data[1] & 0x0Fu)) std::abort();
    return 0;
}
