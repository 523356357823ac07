/*
 * Runs a security operation over data of any length by cutting it into chained commands and
 * joining the answers. Data passes through send, called directly or by update and
 * updateWithOutput; buildPsoCommand makes each command and takeAnswer strips the padding indicator
 * from what comes back. Two flags steer this: firstPiece_ tells whether that indicator is still
 * due, and finished_ whether the destructor has a chain to close.
 */
#include "protocol/crypto/pso_stream.h"

#include <algorithm>

#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

// P1 names the data object that comes back and P2 the one that is sent (ISO/IEC 7816-8).
enum PsoObject : uint8_t {
    kNothing = 0x00,
    kPlainValue = 0x80,
    kCryptogram = 0x86,
    kChecksum = 0x8E,
    kHashCode = 0x90,
    kDataToSign = 0x9A,
    kSignature = 0x9E,
    kChecksumToVerify = 0xA2,
    kSignatureToVerify = 0xA8,
};

constexpr ApduHeader pso(PsoObject output, PsoObject input) {
    return iso(IsoIns::PerformSecurityOperation, output, input);
}

// By PsoMode.
constexpr ApduHeader kHeaders[] = {
    pso(kCryptogram, kPlainValue),    pso(kPlainValue, kCryptogram), pso(kChecksum, kPlainValue),
    pso(kNothing, kChecksumToVerify), pso(kSignature, kDataToSign),  pso(kNothing, kSignatureToVerify),
    pso(kHashCode, kPlainValue),      pso(kSignature, kPlainValue),
};

constexpr uint8_t kNoPadding[] = {0x00};

}  // namespace

ApduHeader psoHeader(PsoMode mode) {
    const auto index = static_cast<size_t>(mode);
    return index < std::size(kHeaders) ? kHeaders[index] : pso(kNothing, kNothing);
}

ApduHeader psoClosingHeader(PsoMode mode) {
    // Keeps the output object in P1 and names no input in P2, so Encipher's 86 80 becomes 86 00.
    // The verifying modes have no output object, which leaves both bytes zero.
    return pso(PsoObject{psoHeader(mode).p1}, kNothing);
}

CommandApdu buildPsoCommand(bool first, bool last, PsoMode mode, ByteView data, size_t le) {
    const ApduHeader header = psoHeader(mode).chained(!last);
    std::optional<size_t> expected;
    // The indicator comes on top of the cryptogram: a first piece of 248 plain bytes asks for 249,
    // the next one for 248 again.
    if (le != 0) expected = first && mode == PsoMode::Encipher ? le + sizeof kNoPadding : le;
    if (first && mode == PsoMode::Decipher) return {header, concat({kNoPadding, data}), expected};
    return {header, data, expected};
}

CommandApdu makeChainedPsoHeader() {
    return pso(kNothing, kNothing).chained();
}

PsoStream::~PsoStream() {
    try {
        // finish(0) asks for no data. An exception leaving a destructor would end the program,
        // hence the catch.
        if (!finished_) static_cast<void>(finish(0));
    } catch (...) {
        // The next operation erases the environment, and the open chain with it.
    }
}

ApduResult<Bytes> PsoStream::send(bool last, ByteView data, size_t le) {
    // A new chain owes a padding indicator again. The next line records the closing before
    // anything is sent, so the destructor does not close a second time after a failed last piece.
    if (finished_) firstPiece_ = true;
    finished_ = last;
    if (data.empty() && !last) return Bytes{};

    auto answer = data.empty()
                      ? finish(le)
                      : takeAnswer(query(card_, buildPsoCommand(firstPiece_, last, mode_, data, le)));
    // Cleared only after takeAnswer has read it, and only on success: after a failed first piece
    // the next one still counts as first.
    if (answer) firstPiece_ = false;
    return answer;
}

ApduResult<Bytes> PsoStream::update(ByteView input) {
    const bool answersEachPiece = mode_ == PsoMode::Encipher || mode_ == PsoMode::Decipher;
    Bytes output;
    while (!input.empty()) {
        const ByteView piece = takePiece(input, kPsoPieceSize);
        const auto answer = send(false, piece, answersEachPiece ? piece.size() : 0);
        if (!answer) return answer.status();
        append(output, *answer);
    }
    return output;
}

ApduResult<Bytes> PsoStream::updateWithOutput(ByteView input, size_t expectedLength) {
    // Splits off the whole pieces: of 500 bytes, 496 go through update and 4 close the chain. Of
    // exactly 496 nothing is left, and sendLast then closes through finish.
    auto leading = update(takePiece(input, input.size() - input.size() % kPsoPieceSize));
    if (!leading) return leading;
    Bytes output = *std::move(leading);

    // Held at zero, as the unsigned difference would wrap if the leading answers were longer than
    // expected.
    const auto last = sendLast(input, expectedLength - std::min(expectedLength, output.size()));
    if (!last) return last.status();
    append(output, *last);
    return output;
}

ApduResult<Bytes> PsoStream::finish(size_t le) {
    finished_ = true;
    const size_t asked = le != 0 && awaitsPaddingIndicator() ? le + sizeof kNoPadding : le;
    auto answer = takeAnswer(query(card_, {psoClosingHeader(mode_), {}, asked}));
    if (answer) return answer;

    // The fallback ends the chain but brings no data, so it cannot stand in for an answer that is needed.
    const ApduStatus fallback = sendClosingFallback();
    if (le != 0) return answer;
    if (fallback != status::kOk) return fallback;
    return Bytes{};
}

ApduStatus PsoStream::finishWithoutResponse(ByteView tag) {
    finished_ = true;
    return execute(card_, {pso(kNothing, kCryptogram), tag});
}

ApduStatus PsoStream::sendEmptyChainedPiece() {
    return execute(card_, makeChainedPsoHeader());
}

ApduResult<Bytes> PsoStream::takeAnswer(ApduResult<Bytes> answer) const {
    if (!answer || answer->empty() || !awaitsPaddingIndicator()) return answer;
    return toBytes(ByteView{*answer}.subspan(sizeof kNoPadding));
}

// For tokens that know no closing command without data: a last piece of one byte, which they may refuse for
// its length.
ApduStatus PsoStream::sendClosingFallback() {
    // Enciphering keeps its own header; the other modes close with that of Decipher.
    const PsoMode mode = mode_ == PsoMode::Encipher ? mode_ : PsoMode::Decipher;
    const ApduStatus closing = execute(card_, {psoHeader(mode), kNoPadding, kMaxAnswerData});
    return closing == status::kWrongLength ? status::kOk : closing;
}

}  // namespace quorlet
