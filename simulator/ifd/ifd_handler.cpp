// A reader driver for the real pcscd whose one reader holds a simulated token. The daemon's environment
// chooses the token: QUORLET_SIM_MODEL names the model, and QUORLET_SIM_BLANK, if not empty, makes it
// factory-fresh. What the card flags is appended to the file that QUORLET_SIM_VIOLATIONS names, and the card
// is out of the reader while the file that QUORLET_SIM_PULL names exists.
#pragma GCC visibility push(default)
extern "C" {
#include <ifdhandler.h>
}
#pragma GCC visibility pop

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "simulator/card/token.h"

namespace {

using namespace quorlet::sim;

// The daemon serialises the calls for one reader.
std::optional<Card> card;

std::string setting(const char* name, std::string_view fallback = {}) {
    const char* value = std::getenv(name);
    return std::string{value != nullptr && *value != '\0' ? value : fallback};
}

bool isPulled() {
    return std::filesystem::exists(setting("QUORLET_SIM_PULL"));
}

void reportViolations() {
    for (const std::string& violation : std::exchange(card->violations, {})) {
        std::ofstream{setting("QUORLET_SIM_VIOLATIONS", "/dev/stderr"), std::ios::app} << violation << '\n';
    }
}

RESPONSECODE copyOut(ByteView bytes, PUCHAR buffer, PDWORD length) {
    if (*length < bytes.size()) return IFD_ERROR_INSUFFICIENT_BUFFER;
    std::ranges::copy(bytes, buffer);
    *length = bytes.size();
    return IFD_SUCCESS;
}

// No exception may reach the daemon, which is written in C.
template <typename Work>
RESPONSECODE guarded(Work work) {
    try {
        return work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "simulated token: %s\n", error.what());
        return IFD_COMMUNICATION_ERROR;
    }
}

}  // namespace

RESPONSECODE IFDHCreateChannel(DWORD, DWORD) {
    return guarded([] {
        const auto condition = setting("QUORLET_SIM_BLANK").empty() ? Condition::Ready : Condition::Blank;
        card = makeToken(setting("QUORLET_SIM_MODEL", kDefaultModel), condition);
        return IFD_SUCCESS;
    });
}

RESPONSECODE IFDHCreateChannelByName(DWORD lun, LPSTR) {
    return IFDHCreateChannel(lun, 0);
}

RESPONSECODE IFDHCloseChannel(DWORD) {
    return IFD_SUCCESS;
}

RESPONSECODE IFDHGetCapabilities(DWORD, DWORD tag, PDWORD length, PUCHAR value) {
    return guarded([&]() -> RESPONSECODE {
        if (tag == TAG_IFD_ATR && card) return copyOut(card->model.atr(), value, length);
        if (tag == TAG_IFD_SLOTS_NUMBER || tag == TAG_IFD_SIMULTANEOUS_ACCESS)
            return copyOut(Bytes{1}, value, length);
        return IFD_ERROR_TAG;
    });
}

RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    return IFD_ERROR_TAG;
}

RESPONSECODE IFDHSetProtocolParameters(DWORD, DWORD protocol, UCHAR, UCHAR, UCHAR, UCHAR) {
    return protocol == static_cast<DWORD>(card->model.protocol) ? IFD_SUCCESS : IFD_PROTOCOL_NOT_SUPPORTED;
}

RESPONSECODE IFDHPowerICC(DWORD, DWORD action, PUCHAR atr, PDWORD atrLength) {
    return guarded([&] {
        card->reset();
        return copyOut(action == IFD_POWER_DOWN ? Bytes{} : card->model.atr(), atr, atrLength);
    });
}

RESPONSECODE IFDHTransmitToICC(DWORD, SCARD_IO_HEADER, PUCHAR command, DWORD commandLength, PUCHAR answer,
                               PDWORD answerLength, PSCARD_IO_HEADER) {
    return guarded([&]() -> RESPONSECODE {
        if (isPulled()) return IFD_ICC_NOT_PRESENT;
        const Bytes bytes = card->transmit({command, commandLength});
        reportViolations();
        return copyOut(bytes, answer, answerLength);
    });
}

RESPONSECODE IFDHControl(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD returned) {
    *returned = 0;
    return IFD_ERROR_NOT_SUPPORTED;
}

RESPONSECODE IFDHICCPresence(DWORD) {
    return guarded([] { return isPulled() ? IFD_ICC_NOT_PRESENT : IFD_ICC_PRESENT; });
}
