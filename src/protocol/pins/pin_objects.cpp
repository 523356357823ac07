/*
 * Creates PIN, link and authenticator objects on the token and writes their values. Each creation
 * describes the object in an FCP, with six proprietary bytes that start with its type, and a
 * second command then stores the value. Local PINs get theirs through changeReferenceData, which
 * selects the file itself. Links and authenticators are written as the current file, so nothing
 * may be selected between the two commands.
 */
#include "protocol/pins/pin_objects.h"

#include "core/byte_writer.h"
#include "protocol/files/fcp.h"
#include "protocol/pins/pin_commands.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

// The first proprietary byte.
constexpr uint8_t kGlobalPinType = 0x01;
constexpr uint8_t kLocalPinType = 0x21;
constexpr uint8_t kAuthenticatorType = 0x09;
constexpr uint8_t kLinkType = 0x16;

constexpr uint8_t kMinLengthMask = 0x1F;
constexpr uint8_t kMaxTries = 15;

constexpr uint8_t kLinkTag = 0xF1;
constexpr uint8_t kLinkItemTag = 0x01;
// The tag and length of the record, then the kind and the size of the members.
constexpr size_t kLinkHeaderSize = 4;
constexpr size_t kMinLinkSize = 32;
// Each member takes two bytes, so 126 of them and the two bytes before them make 254; one more
// would make 256.
constexpr size_t kMaxLinkMembers = 126;  // what the record's one length byte allows

constexpr uint8_t kAuthenticatorMethod = 0x06;
constexpr size_t kMaxTemplates = 14;
constexpr size_t kRoomPerTemplate = 2159;
constexpr uint8_t kFirstTemplateTag = 0xF0;
constexpr uint8_t kTemplateDataTag = 0x08;

// The members, each behind its tag; a filler item brings a short record up to the size of a key.
Bytes linkRecord(PinLinkKind kind, ByteView members) {
    ByteWriter items;
    for (const uint8_t member : members) items.u8(kLinkItemTag).u8(member);
    // Taken before the filler is added, since the filler has the same tag as a member and only
    // this size shows where the members end.
    const size_t membersSize = items.size();
    if (kLinkHeaderSize + membersSize < kMinLinkSize) {
        // Three members take 6 bytes, so the filler holds 32 - 4 - 6 - 2 = 20. Thirteen leave room
        // for its tag and length alone. The members' size is even, so a short record lacks at
        // least two bytes and the subtraction cannot wrap.
        items.tlv(kLinkItemTag, Bytes(kMinLinkSize - kLinkHeaderSize - membersSize - 2));
    }
    const Bytes body =
        ByteWriter{}.u8(static_cast<uint8_t>(kind)).u8(lowByte(membersSize)).bytes(items.view()).take();
    return ByteWriter{}.u8(kLinkTag).u8(lowByte(body.size())).bytes(body).take();
}

}  // namespace

ApduStatus createPinFile(CardChannel& card, uint8_t reference, uint16_t pinLength, PinLimits limits,
                         const SecurityAttributes& attributes) {
    const uint8_t type = reference >= kFirstLocalReference ? kLocalPinType : kGlobalPinType;
    // The field has five bits, so a minimum length above 31 does not fit.
    const uint8_t minLength = limits.minLength & kMinLengthMask;
    FcpBuilder fcp;
    fcp.descriptor(FileDescriptor::Internal).size(pinLength).fileId(reference);
    // getPinInfoData reads these bytes back in this order: type, minimum length, flags, and the
    // byte with both try counters.
    fcp.proprietary({type, minLength, 0, fullRetryCounter(limits.maxTries & kMaxTries), 0, 0})
        .security(attributes);
    return execute(card, fcp.command());
}

ApduStatus createLocalPin(CardChannel& card, uint8_t reference, ByteView pin, PinLimits limits,
                          const LocalPinAccess& access, bool tagA6) {
    // Checked before the object exists: one without a value could never be verified or removed.
    require(pin.size() <= kMaxUnchainedReferenceData, CKR_ARGUMENTS_BAD);
    // The right to unblock travels in the read slot of the access rules.
    const auto attributes =
        encodeAccessRules({.read = access.unblock, .write = access.change, .remove = access.remove});
    if (const auto failure =
            createPinFile(card, reference, static_cast<uint16_t>(pin.size()), limits, attributes)) {
        return failure;
    }
    // With an empty PIN the object is created and no value is written.
    return pin.empty() ? status::kOk : changeReferenceData(card, reference, pin, tagA6);
}

ApduStatus createPinFileWithValue(CardChannel& card, uint8_t number, const SecurityAttributes& attributes,
                                  PinLinkKind kind, ByteView members) {
    if (members.size() > kMaxLinkMembers) return status::kWrongData;
    const Bytes record = linkRecord(kind, members);

    FcpBuilder fcp;
    fcp.size(static_cast<uint16_t>(record.size())).descriptor(FileDescriptor::Internal).fileId(number);
    fcp.proprietary({kLinkType, 0, 0, kKeyRetryCounter, 0, 0}).security(attributes);
    if (const auto failure = execute(card, fcp.command())) return failure;
    return writeReferenceData(card, ValueTag::Plain, record);
}

ApduStatus createProtectedFile(CardChannel& card, uint8_t reference, size_t capacity, uint8_t maxTries,
                               std::span<const ByteView> templates) {
    // All limits are checked before the creation, because the access rules below let nobody remove
    // the object.
    if (!isLocalReference(reference) || capacity == 0 || capacity > kMaxTemplates || maxTries == 0 ||
        maxTries > kMaxTries || templates.size() > capacity) {
        return status::kWrongParameters;
    }
    FcpBuilder fcp;
    // Room is reserved for the full capacity, not just for the templates given now. The largest,
    // 14 * 2159 = 30226 bytes, still fits in 16 bits.
    fcp.size(static_cast<uint16_t>(capacity * kRoomPerTemplate))
        .descriptor(FileDescriptor::Internal)
        .fileId(reference);
    fcp.proprietary({kAuthenticatorType, 0, 0, fullRetryCounter(maxTries), kAuthenticatorMethod, 0});
    fcp.security(encodeAccessRules(
        {.read = access_by::kSo, .write = access_by::soOrLocalPin(reference), .remove = access_by::kNobody}));
    if (const auto failure = execute(card, fcp.command())) return failure;
    return writeObjectValueTlv(card, templates);
}

ApduStatus writeObjectValueTlv(CardChannel& card, std::span<const ByteView> templates) {
    // The limit keeps the tags, which count up from 0xF0 by position, within one byte: the
    // fourteenth template gets 0xFD.
    if (templates.size() > kMaxTemplates) return status::kWrongData;
    ByteWriter value;
    uint8_t tag = kFirstTemplateTag;
    for (const ByteView data : templates) value.tlv(tag++, wrapInTlv(kTemplateDataTag, data));
    // No reference is passed, so a caller other than createProtectedFile has to select the
    // authenticator first.
    return writeReferenceData(card, ValueTag::Plain, value.view());
}

}  // namespace quorlet
