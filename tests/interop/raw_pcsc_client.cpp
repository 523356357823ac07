// Usage: raw_pcsc_client MODEL
// Shows, without the module, that the real pcscd serves the simulated token and notices when it is pulled.
#include <winscard.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "simulator/card/model.h"

namespace {

using namespace quorlet::sim;

// Ends the process at the first failure, so the lines after a check may rely on what it tested.
void check(bool holds, const char* what) {
    if (holds) return;
    std::cerr << "failed: " << what << '\n';
    std::exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
    check(argc == 2, "usage: raw_pcsc_client MODEL");
    const Model& expected = model(argv[1]);

    SCARDCONTEXT context = 0;
    check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) == SCARD_S_SUCCESS,
          "context");
    char reader[MAX_READERNAME];
    DWORD length = sizeof reader;
    // The answer is a list of names, each with its own terminating zero. Passed on as a plain C
    // string, the buffer therefore names the first reader.
    check(SCardListReaders(context, nullptr, reader, &length) == SCARD_S_SUCCESS, "reader list");

    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    check(SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_ANY, &card, &protocol) ==
              SCARD_S_SUCCESS,
          "connect");
    // SCARD_PROTOCOL_ANY leaves the choice to the card and the service, so the protocol that comes
    // back shows what the model offers.
    check(protocol == static_cast<DWORD>(expected.protocol), "protocol");

    const Bytes getSerialNumber = hex("00 CA 01 81 08");
    Bytes answer(MAX_BUFFER_SIZE);
    // The length is both input and output: it still holds the size of the reader list and must be
    // the room in the answer before the call.
    length = answer.size();
    check(SCardTransmit(card, protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
                        getSerialNumber.data(), getSerialNumber.size(), nullptr, answer.data(),
                        &length) == SCARD_S_SUCCESS,
          "transmit");
    answer.resize(length);
    // Le asks for 8 bytes, and the status word 90 00 follows the data.
    check(answer == join({expected.fixedData.at(0x81), hex("90 00")}), "serial number");

    // The temporary stream creates the file and closes it within this statement; the file's
    // appearance is the signal to pull the token.
    std::ofstream{std::getenv("QUORLET_SIM_PULL")};
    SCARD_READERSTATE state{};
    state.szReader = reader;
    // The state starts as zero, which is "unaware", so the first call returns at once with the
    // present state. Each later call passes back what was last seen and waits for a change; 30
    // seconds without one is a timeout and fails the check.
    while ((state.dwEventState & SCARD_STATE_EMPTY) == 0) {
        state.dwCurrentState = state.dwEventState;
        check(SCardGetStatusChange(context, 30000, &state, 1) == SCARD_S_SUCCESS, "card removal");
    }
}
