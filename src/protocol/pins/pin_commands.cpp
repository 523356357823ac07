/*
 * Builds and sends the commands that verify, change, unblock and inspect PINs and authenticators.
 * Much depends on whether a reference is local: a local one is either marked by a bit in P2 or has
 * its file selected first, while a global one is named by its number. Nothing is remembered here
 * between calls, but the functions that select a local PIN change the card's current file. Card
 * failures are returned as a status, and some broken arguments or answers throw.
 */
#include "protocol/pins/pin_commands.h"

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/files/token_tree.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

constexpr uint8_t kLocalBit = 0x80;

constexpr size_t kLaterPinPiece = 253;
constexpr uint8_t kUnblockWithoutData = 0x03;
constexpr uint8_t kPinChangeFlags = 0x62;

constexpr size_t kGlobalPinFcpSize = 0x26;
constexpr size_t kMaxPinFcpSize = 255;
constexpr size_t kPinAttributesSize = 6;
constexpr size_t kChallengeAnswerSize = 8;

// P2 of the commands that name a reference without selecting its file.
uint8_t qualified(uint8_t reference) {
    // Reference 5 becomes 0x85, and reference 2 stays 0x02.
    return isLocalReference(reference) ? reference | kLocalBit : reference;
}

ApduStatus selectIfLocal(CardChannel& card, uint8_t reference) {
    // A global PIN needs no selection, and kOk lets the caller go on as if one had succeeded.
    if (!isLocalReference(reference)) return status::kOk;
    return selectTokenFile(card, TokenDirectory::LocalPins, reference);
}

// A local PIN is written as the current file, a global one by its reference.
ApduStatus writeLocalPin(CardChannel& card, uint8_t reference, ValueTag tag, ByteView pin) {
    if (const auto failure = selectTokenFile(card, TokenDirectory::LocalPins, reference)) return failure;
    return writeReferenceData(card, tag, pin);
}

ApduResult<Bytes> readPinFcp(CardChannel& card, uint8_t reference) {
    // For a local PIN the attributes are the answer to the selection, which also leaves that file
    // current.
    if (isLocalReference(reference))
        return selectTokenFileWithAnswer(card, TokenDirectory::LocalPins, reference);
    return query(card, getDataCommand(reference, kGlobalPinFcpSize));
}

ApduHeader stateValueHeader(uint8_t reference) {
    constexpr uint8_t kGlobalObjects = 0x30;
    constexpr uint8_t kSelectedObject = 0x33;
    constexpr uint8_t kStateValue = 0x01;
    // The global PINs give 0x31 and 0x32. Any other reference gives 0x33, which carries no number,
    // so its file must have been selected before.
    const bool global = reference == kSoReference || reference == kUserReference;
    return vendor(VendorIns::AuthenticationState, global ? kGlobalObjects | reference : kSelectedObject,
                  kStateValue);
}

}  // namespace

ApduStatus verifyPin(CardChannel& card, uint8_t reference, ByteView pin) {
    const ApduHeader header = iso(IsoIns::Verify, 0, qualified(reference));
    // The length byte is sent even for an empty PIN, which keeps it apart from the bare header by
    // which getPinStatus asks for the state.
    if (pin.size() <= kMaxCommandData) return execute(card, CommandApdu::withLengthByte(header, pin));

    // A longer PIN goes out as a chain. takePiece moves `pin` past the part it returns, so the
    // later pieces follow on from it.
    if (const auto failure = execute(card, {header.chained(), takePiece(pin, kMaxCommandData)}))
        return failure;
    const auto last = sendLeadingPieces(card, header, pin, kLaterPinPiece);
    // The last piece goes with the unchained header, which ends the chain; if a piece before it
    // failed, that status is returned instead.
    return last ? execute(card, {header, *last}) : last.status();
}

ApduStatus getPinStatus(CardChannel& card, uint8_t reference) {
    return execute(card, iso(IsoIns::Verify, 0, qualified(reference)));
}

ApduStatus resetAccessRights(CardChannel& card, uint8_t reference) {
    // A reference above the local range drops every verified state: 2 is sent as 0x02, 5 as 0x85,
    // and 40 as kAllReferences.
    const uint8_t target = reference <= kLastLocalReference ? qualified(reference) : kAllReferences;
    return execute(card, CommandApdu::withLengthByte(vendor(VendorIns::ResetAccessRights, 0, target), {}));
}

ApduStatus changeReferenceData(CardChannel& card, uint8_t reference, ByteView pin, bool tagA6) {
    // Thrown before any command is sent, so the old PIN stays in force.
    require(pin.size() <= kMaxUnchainedReferenceData, CKR_ARGUMENTS_BAD);
    const ValueTag tag = tagA6 ? ValueTag::AlternativePin : ValueTag::Plain;
    if (isLocalReference(reference)) return writeLocalPin(card, reference, tag, pin);
    return writeReferenceData(card, tag, pin, reference);
}

ApduStatus changeReferenceDataA5(CardChannel& card, uint8_t selector) {
    if (isLocalReference(selector)) return writeLocalPin(card, selector, ValueTag::Plain, {});
    // Global PINs are counted from 0 here, so selector 1 writes reference 2. A local selector is
    // the reference itself.
    return writeReferenceData(card, ValueTag::Plain, {}, lowByte(selector + 1));
}

ApduStatus resetRetryCounter(CardChannel& card, uint8_t reference) {
    return execute(card, iso(IsoIns::ResetRetryCounter, kUnblockWithoutData, qualified(reference)));
}

ApduStatus resetAuthenticatorRetryCounter(CardChannel& card, uint8_t reference) {
    // The bit is set for global references too: 2 goes out as 0x82, where resetRetryCounter sends
    // 0x02.
    return execute(card, iso(IsoIns::ResetRetryCounter, kUnblockWithoutData, reference | kLocalBit));
}

ApduResult<PinInfoData> getPinInfoData(CardChannel& card, uint8_t reference) {
    const auto answer = readPinFcp(card, reference);
    if (!answer) return answer.status();
    if (answer->empty() || answer->size() > kMaxPinFcpSize) return status::kUnexpectedLength;
    // A lone byte is a broken answer whatever it is; any other answer is judged by its tag before its length.
    require(answer->size() > 1, CKR_DEVICE_ERROR);
    if (answer->front() != fcp_tag::kTemplate) return status::kUnexpectedLength;
    const auto fcp = fcpContents(*answer);
    // A template that cannot be parsed and one without the attributes end in the same status.
    const auto attributes = fcp ? findInFcp(*fcp, fcp_tag::kProprietary, kPinAttributesSize) : std::nullopt;
    if (!attributes) return status::kUnexpectedLength;

    ByteReader in = answerReader(*attributes);
    // The initialisers run in order, so these are the first three bytes, and the counters are the
    // fourth.
    PinInfoData info{.objectType = in.u8(), .minLength = in.u8(), .flags = in.u8()};
    const uint8_t counters = in.u8();
    // One byte holds both counters: 0xA3 means ten tries at most and three left.
    info.maxTries = counters >> 4;
    info.triesLeft = counters & 0x0F;
    return info;
}

ApduResult<uint32_t> getAuthObjectInfo(CardChannel& card, uint8_t reference) {
    if (const auto failure = selectIfLocal(card, reference)) return failure;
    const auto answer =
        queryPrefix(card, {stateValueHeader(reference), {}, sizeof(uint32_t)}, sizeof(uint32_t));
    if (!answer) return answer.status();
    // This value has its high byte first, unlike the one in getTokenData62.
    return answerReader(*answer).u32be();
}

ApduResult<Bytes> readAuthObjectState(CardChannel& card, uint8_t reference, ByteView challenge) {
    auto answer =
        query(card, {vendor(VendorIns::AuthenticationState, 0, reference), challenge, kChallengeAnswerSize});
    // A failure status from the card passes through to the caller; only a successful answer of the
    // wrong length throws.
    require(!answer || answer->size() == kChallengeAnswerSize, CKR_FUNCTION_FAILED);
    return answer;
}

ApduResult<uint32_t> getTokenData62(CardChannel& card) {
    const auto answer = query(card, getDataCommand(kPinChangeFlags, kMaxAnswerData));
    if (!answer) return answer.status();
    if (answer->size() != sizeof(uint32_t)) return status::kUnexpected;
    return answerReader(*answer).u32le();
}

ApduStatus putTokenData62(CardChannel& card, uint8_t reference) {
    // The range also keeps the shift below defined, as reference 0 would shift by -1. Reference 1
    // sets bit 0 and reference 31 sets bit 30.
    if (reference < kSoReference || reference > kLastLocalReference) return status::kInvalidParameter;
    return execute(card, putDataCommand(kPinChangeFlags, ByteWriter{}.u32le(1u << (reference - 1)).view()));
}

}  // namespace quorlet
