// CHANGE REFERENCE DATA, which writes the value of a PIN, a key or any other object, and the PUT DATA around
// it.
#include <algorithm>

#include "simulator/card/commands/commands.h"
#include "simulator/card/crypto/derived_keys.h"
#include "simulator/card/crypto/keys.h"
#include "simulator/card/pin.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

// Writes new values into the card's objects. The two change commands pick a file, the current one
// or a global PIN, and hand it to writeValue, which unpacks the data, checks the right to write
// and looks up the writer by the object's kind and the value's tag. Some forms also need
// parameters that an earlier PUT DATA left in the card's state. Those have to come first, and a
// successful write clears them, so they serve one value.
constexpr std::uint8_t kTotalLengthTag = 0x80;
constexpr std::uint8_t kPlainTag = 0xA5;
constexpr std::uint8_t kTextPinTag = 0xA6;
constexpr std::uint8_t kAttestedTag = 0xA9;
constexpr std::uint8_t kProtectedTag = 0xAA;
constexpr std::uint8_t kJoinedTag = 0xB1;
constexpr std::uint8_t kDerivedTag = 0xB2;
constexpr std::uint8_t kWrappedTag = 0xB3;
constexpr std::uint8_t kExportedTag = 0xB4;

constexpr std::uint8_t kFirstParameterTag = 0x40;
constexpr std::uint8_t kSecondParameterTag = 0x41;
constexpr std::size_t kFirstParameterSize = 32;

constexpr std::size_t kRawPinSize = 32;

// The pieces of a chain each carry the tag and a one-byte length of their own.
struct Value {
    // Expects the two-byte total first, then one or more pieces under a common tag, which are
    // joined in order. For example, 80 02 00 05, then A5 with three bytes and A5 with two, gives
    // tag A5 and five bytes.
    explicit Value(ByteView data) {
        const TlvList items{data, Lengths::OneByte};
        // Both items must exist before items[1] is read. An empty value therefore still needs an
        // empty piece after its length, as in 80 02 00 00 A5 00.
        if (items.size() < 2 || items[0].tag != kTotalLengthTag)
            reject(sw::kWrongData, "no length and value");
        tag = items[1].tag;
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (items[i].tag != tag) reject(sw::kWrongData, "the pieces differ in their tag");
            append(bytes, items[i].value);
        }
        if (fromBigEndian(items.get(kTotalLengthTag, 2)) != bytes.size()) {
            reject(sw::kWrongData, "the value is not as long as announced");
        }
    }

    std::uint8_t tag = 0;
    Bytes bytes;
};

void writeCheckedPin(Card& card, File& pin, ByteView value) {
    // Both bounds are inclusive: the minimum is kept in the PIN's own file, the maximum belongs to
    // the model.
    if (value.size() < pin.proprietary[kParameterIndex] || value.size() > card.model.maxPinLength) {
        refuse(sw::kPinLength);
    }
    setPin(card, pin, value);
}

void writeTextPin(Card& card, File& pin, ByteView value) {
    if (!card.model.can(Ability::TextPins)) reject(sw::kWrongData, "this model takes PINs under tag A5");
    writeCheckedPin(card, pin, value);
}

void writePlainPin(Card& card, File& pin, ByteView value) {
    // Tested before the tag rules, so an empty value under A5 restores the default on models with
    // text PINs too.
    if (value.empty()) return restoreDefaultPin(card, pin);
    // Where text PINs exist, A5 is left for values of exactly 32 bytes. An 8-byte PIN is rejected
    // here and has to come under A6.
    if (card.model.can(Ability::TextPins) && value.size() != kRawPinSize) {
        reject(sw::kWrongData, "this model takes typed PINs under tag A6");
    }
    writeCheckedPin(card, pin, value);
}

void writeTemplates(Card& card, File& authenticator, ByteView value) {
    constexpr std::uint8_t kTemplateTag = 0x08;
    // The unwrapped contents are dropped, as the call serves to check the items. What setPin
    // receives is the value as it came, wrappers included.
    for (const Tlv& item : TlvList{value}) unwrapTlv(kTemplateTag, item.value);
    setPin(card, authenticator, value);
}

// The record is F1 L { kind 2n { 01 reference }... filler }; the link keeps just the references.
void writeLink(Card&, File& link, ByteView value) {
    constexpr std::uint8_t kRecordTag = 0xF1;
    constexpr std::uint8_t kAnyOfTag = 0x11;
    const TlvList record{unwrapTlv(kRecordTag, value, Lengths::OneByte), Lengths::OneByte};
    const ByteView members = record.get(kAnyOfTag);
    // Cleared after the record has been taken apart, so a malformed one leaves the old references
    // in place.
    link.content.clear();
    // References sit at the odd offsets: members 01 81 01 82 leave 81 82. An empty member list
    // leaves an empty link.
    for (std::size_t i = 1; i < members.size(); i += 2) link.content.push_back(members[i]);
}

void writeBytes(Card&, File& file, ByteView value) {
    // The file's size is a ceiling. A shorter value replaces the whole content and leaves the size
    // as it was.
    if (value.size() > file.size) refuse(sw::kWrongLength);
    file.content = toBytes(value);
}

void importKey(Card& card, File& key, ByteView value) {
    // Public and private keys on these curves arrive with a fixed prefix, which is cut off before
    // storing. Secret keys skip the test, and so do keys of other algorithms.
    if (!key.is(ObjectKind::SecretKey) && key.algorithm() == KeyAlgorithm::Weierstrass) {
        const auto& prefix = key.is(ObjectKind::PublicKey) ? kPublicPointPrefix : kPrivateScalarPrefix;
        // The length goes first because first() must not ask for more bytes than the value has.
        if (value.size() < prefix.size() || !std::ranges::equal(value.first(prefix.size()), prefix)) {
            reject(sw::kWrongData, "an EC key without its prefix");
        }
        value = value.subspan(prefix.size());
    }
    storeImportedKey(card, key, value);
}

void requireParameter(const Card& card, std::uint8_t tag) {
    if (!card.state.importParameters.contains(tag))
        reject(sw::kWrongState, "the value's parameter was not put first");
}

// Taking the writer as a template argument makes each instance an ordinary function, which fits
// the pointer in ValueForm; a lambda with captures would not.
template <void (*write)(Card&, File&, ByteView)>
void attested(Card& card, File& file, ByteView value) {
    requireParameter(card, kFirstParameterTag);
    write(card, file, value);
}

// Once both parameters are present, the value takes the same path as a plain key, prefix check
// included.
void importProtectedKey(Card& card, File& key, ByteView value) {
    requireParameter(card, kFirstParameterTag);
    requireParameter(card, kSecondParameterTag);
    importKey(card, key, value);
}

struct ValueForm {
    ObjectKind kind;
    std::uint8_t tag;
    void (*write)(Card&, File&, ByteView);
};

// No pair of kind and tag occurs twice, so the order of the rows does not matter. A pair without a
// row is rejected: a trusted certificate, for instance, has no form under the plain tag.
constexpr ValueForm kValueForms[] = {
    {ObjectKind::Pin, kPlainTag, writePlainPin},
    {ObjectKind::Pin, kTextPinTag, writeTextPin},
    {ObjectKind::Authenticator, kPlainTag, writeTemplates},
    {ObjectKind::PinLink, kPlainTag, writeLink},
    {ObjectKind::PublicKey, kPlainTag, importKey},
    {ObjectKind::PublicKey, kAttestedTag, attested<importKey>},
    {ObjectKind::PrivateKey, kPlainTag, importKey},
    {ObjectKind::PrivateKey, kProtectedTag, importProtectedKey},
    {ObjectKind::SecretKey, kPlainTag, importKey},
    {ObjectKind::SecretKey, kProtectedTag, importProtectedKey},
    {ObjectKind::SecretKey, kJoinedTag, joinTwinKey},
    {ObjectKind::SecretKey, kDerivedTag, deriveTreeKey},
    {ObjectKind::SecretKey, kWrappedTag, unwrapKey},
    {ObjectKind::SecretKey, kExportedTag, importKExp15Key},
    {ObjectKind::TrustedCertificate, kAttestedTag, attested<writeBytes>},
    {ObjectKind::Environment, kPlainTag, writeBytes},
    {ObjectKind::Environment, kAttestedTag, attested<writeBytes>},
};

Response writeValue(Card& card, File& file, const Command& command) {
    // Parsed before the right to write is checked, so malformed data is reported as such even when
    // the right is missing.
    const Value value{command.data};
    requireWritable(card, file);
    const auto* form = std::ranges::find_if(
        kValueForms, [&](const ValueForm& row) { return row.kind == file.kind() && row.tag == value.tag; });
    if (form == std::end(kValueForms)) reject(sw::kWrongData, "this object takes no value under this tag");
    form->write(card, file, value.bytes);
    // Reached only if the writer did not throw. A refused value leaves the parameters in place,
    // and the host can send another without putting them again.
    card.state.importParameters.clear();
    card.memory.noteChange(file);
    return {};
}

Response changeCurrentObject(Card& card, const Command& command) {
    return writeValue(card, card.currentFile(), command);
}

Response changeGlobalPin(Card& card, const Command& command) {
    File* pin = card.memory.findPin(command.p2);
    if (pin == nullptr) refuse(sw::kFileNotFound);
    return writeValue(card, *pin, command);
}

Response putImportParameter(Card& card, const Command& command) {
    // Called for its size check alone. The second parameter may have any length here.
    if (command.p2 == kFirstParameterTag) dataOfSize(command, kFirstParameterSize);
    // Putting a parameter again replaces the earlier one under the same tag.
    card.state.importParameters[command.p2] = command.data;
    return {};
}

constexpr CommandRow kRows[] = {
    {kIso, 0x24, 0x01, 0x00, Input::Gathered, changeCurrentObject},
    {kIso, 0x24, 0x01, kSoReference, Input::Single, changeGlobalPin},
    {kIso, 0x24, 0x01, kUserReference, Input::Single, changeGlobalPin},
    {kIso, 0xDA, 0x01, kFirstParameterTag, Input::Single, putImportParameter, Ability::TrustedStorage},
    {kIso, 0xDA, 0x01, kSecondParameterTag, Input::Single, putImportParameter, Ability::TrustedStorage},
};

}  // namespace

CommandTable referenceDataCommands() {
    return kRows;
}

}  // namespace quorlet::sim
