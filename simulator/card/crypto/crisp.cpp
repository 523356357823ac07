/*
 * Builds and opens protected messages with a key and an identifier taken from an environment
 * object on the card. The constructor reads that object, and protect and open then share its key
 * and header size. Sending enciphers the payload and then computes a MAC over header and
 * ciphertext. Receiving keeps unfinished input in the caller's Progress, so the same Progress must
 * be passed for the whole run of messages.
 */
#include "simulator/card/crypto/crisp.h"

#include <algorithm>

#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

constexpr std::uint8_t kSuitesTag = 0x03;
constexpr std::uint8_t kKeyIdentifierTag = 0x04;
constexpr std::uint8_t kLastSuite = 8;

constexpr std::size_t kLengthOffset = 1;
constexpr std::size_t kNonceOffset = 2;
constexpr std::size_t kNonceSize = 7;
constexpr std::size_t kMacSize = blockSize(Cipher::Magma);

}  // namespace

CrispContext::CrispContext(Card& card, FileId id) {
    requireAlgorithm(card, Algorithm::Crisp);
    const TlvList record{usableObject(card, ObjectKind::Environment, id).content};
    const TlvList items{record[0].value};
    suites_ = items.get(kSuitesTag, 1)[0];
    // This is a view, so the bytes it refers to must outlive the context.
    keyIdentifier_ = items.get(kKeyIdentifierTag);
    key_ = secretKeyFor(card, static_cast<FileId>(fromBigEndian(items.get(crt::kKey, sizeof(FileId)))),
                        Purpose::Crisp);
}

// Bit n - 1 stands for suite n: 0x05 offers suites 1 and 3. The range test comes first because
// suite 0 would shift by -1.
bool CrispContext::offers(std::uint8_t suite) const {
    return suite >= 1 && suite <= kLastSuite && (suites_ >> (suite - 1) & 1) != 0;
}

Bytes CrispContext::protect(std::uint8_t suite, ByteView payload) const {
    if (headerSize() + payload.size() + kMacSize > kMaxAnswerSize)
        reject(sw::kWrongLength, "the message would not fit an answer");
    const Bytes header =
        join({Bytes{suite}, bigEndian(payload.size(), 1), randomBytes(kNonceSize), keyIdentifier_});
    const Bytes message = join({header, transform(header, payload)});
    return join({message, macOf(key_, message)});
}

Bytes CrispContext::open(Progress& progress, ByteView bytes) const {
    append(progress.input, bytes);
    Bytes answer;
    // Every call deciphers the current message from its start and skips what was already released.
    // With a 17-byte header and a payload of 100, the first 57 bytes release 40; another 68
    // release the other 60 and complete the MAC.
    while (progress.input.size() >= headerSize()) {
        const ByteView message = progress.input;
        const std::size_t end = headerSize() + message[kLengthOffset];
        const Bytes payload =
            transform(message, message.first(std::min(end, message.size())).subspan(headerSize()));
        append(answer, ByteView{payload}.subspan(progress.released));
        progress.released = payload.size();
        if (message.size() < end + kMacSize) break;

        if (!std::ranges::equal(macOf(key_, message.first(end)), message.subspan(end, kMacSize)))
            refuse(sw::kMismatch);
        // What follows the MAC belongs to the next message, so it is copied out before the buffer
        // under the view is replaced, and released starts again at zero.
        progress.input = toBytes(message.subspan(end + kMacSize));
        progress.released = 0;
    }
    return answer;
}

std::size_t CrispContext::headerSize() const {
    return kNonceOffset + kNonceSize + keyIdentifier_.size();
}

// CTR applies the same keystream both ways, so protect and open both use Encipher. The counter
// starts from the first half block of the nonce, which is four bytes for Magma.
Bytes CrispContext::transform(ByteView header, ByteView payload) const {
    const ModeParameters counter{Mode::Ctr,
                                 toBytes(header.subspan(kNonceOffset, blockSize(key_.cipher) / 2))};
    return CipherStream{key_, counter, Direction::Encipher}.update(payload);
}

}  // namespace quorlet::sim
