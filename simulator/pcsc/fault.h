// What can go wrong with one command on its way to the card or back.
#pragma once

#include "simulator/card/bytes.h"
#include "simulator/pcsc/client_api.h"

namespace quorlet::sim {

struct Fault {
    enum class Kind { Answer, Fail, Pull, Reset };

    // The card gives these bytes ("6F 00", or data and a status word) in place of running the command.
    static Fault answer(std::string_view hexBytes) { return answer(hex(hexBytes)); }
    static Fault answer(Bytes bytes) { return {Kind::Answer, std::move(bytes)}; }
    // The transmit fails with this PC/SC result, and the card stays where it is.
    static Fault fail(Result result) { return {Kind::Fail, {}, result}; }
    static Fault pull() { return {Kind::Pull}; }
    static Fault reset() { return {Kind::Reset}; }

    // The same, but the card has run the command first and only its answer is lost.
    Fault afterRunning() const { return {kind, bytes, result, true}; }

    Kind kind;
    Bytes bytes = {};
    Result result = scard::kSuccess;
    bool commandRuns = false;
};

}  // namespace quorlet::sim
