// Whatever a card says about itself gives a capability record with consistent sizes, or a PKCS#11 error.

#include <cstdlib>

#include "fuzz/fuzzed_card.h"
#include "protocol/device/device_features.h"

using namespace quorlet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FuzzedCard card{{data, size}};
    try {
        DeviceFeatures features{card, asBytes("\x3B\x0BQuorletmora")};
        features.getCachedValue7E(card);
        const KeySizeRange curves = features.curveKeySizeRangeB();
        if (curves.min > curves.max || features.minRsaKeySize() > features.maxRsaKeySize()) std::abort();
    } catch (const AppException&) {
    }
    return 0;
}
