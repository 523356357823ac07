// A stand-in for the CRISP protected exchange. It has the real overhead and proves the framing, nothing more.
// A message is: suite (1), payload length (1), nonce (7), the key identifier, the payload under Magma in CTR,
// and the OMAC of all that (8).
#pragma once

#include "simulator/card/crypto/keys.h"

namespace quorlet::sim {

class CrispContext {
public:
    // Checks the rights to the protocol context and to the key that it names.
    CrispContext(Card& card, FileId id);

    bool offers(std::uint8_t suite) const;

    Bytes protect(std::uint8_t suite, ByteView payload) const;

    // Takes the next bytes of a run of messages. Their payload is given as it arrives, ahead of its check.
    Bytes open(Progress& progress, ByteView bytes) const;

private:
    std::size_t headerSize() const;
    Bytes transform(ByteView header, ByteView payload) const;

    CipherKey key_{};
    ByteView keyIdentifier_;
    std::uint8_t suites_ = 0;
};

}  // namespace quorlet::sim
