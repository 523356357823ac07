/*
 * Reads one outer TLV whose tag tells the context type, then walks the TLV items inside it and
 * turns each known one into an attribute. The template starts with the fixed attributes, and items
 * may come in whatever order. It is returned only once all the required items are present.
 */
#include "storage/records/protocol_context_record.h"

#include <utility>

#include "core/tlv.h"
#include "protocol/apdu/command_apdu.h"
#include "protocol/device/device_features.h"

namespace quorlet {
namespace {

constexpr std::uint8_t kType1Tag = 0x7C;
constexpr std::uint8_t kType2Tag = 0x7D;

enum ItemTag : std::uint8_t {
    kFlag = 0x01,
    kNumber = 0x02,
    kSuites = 0x03,
    kKeyIdentifier = 0x04,
    kData = 0x06,
    kKeyReference = 0x83,
};

// Numbers here are big-endian, so the bytes 01 02 give 258. Each item has its own reader, so
// surplus bytes in one cannot shift the next. An unknown tag matches no case and is skipped.
void applyItem(BaseTemplate& context, const Tlv& item) {
    ByteReader value = answerReader(item.value);
    switch (item.tag) {
    case kFlag:
        return context.setAttribute<CKA_VENDOR_CONTEXT_FLAG>(value.u8() != 0);
    case kNumber:
        return context.setAttribute<CKA_VENDOR_CONTEXT_NUMBER>(value.u16be());
    case kSuites:
        return context.setAttribute<CKA_VENDOR_CRISP_SUITES>(crispSuiteCodes(value.u8()));
    case kKeyIdentifier:
        return context.setAttribute<CKA_VENDOR_CONTEXT_KEY_IDENTIFIER>(item.value);
    case kData:
        return context.setAttribute<CKA_VENDOR_CONTEXT_DATA>(item.value);
    case kKeyReference:
        return context.setAttribute<CKA_VENDOR_KEY_REFERENCE>(value.u16be());
    }
}

}  // namespace

FullTemplate parseProtocolContextRecord(ByteView file) {
    ByteReader in = answerReader(file);
    const Tlv record = readTlv(in);
    if (record.tag != kType1Tag && record.tag != kType2Tag) throw StorageException{};

    BaseTemplate context{
        Attribute<CKA_CLASS>::make(CKO_VENDOR_PROTOCOL_CONTEXT),
        Attribute<CKA_MODIFIABLE>::make(false),
        Attribute<CKA_PRIVATE>::make(true),
        Attribute<CKA_TOKEN>::make(true),
        Attribute<CKA_VENDOR_CONTEXT_TYPE>::make(record.tag == kType1Tag ? 1 : 2),
    };
    for (ByteReader items = answerReader(record.value); !items.empty();) applyItem(context, readTlv(items));
    // Since applyItem sets only what it finds, this is the one place where a missing item is
    // noticed.
    if (!context.hasAllOf(kProtocolContextItems)) throw StorageException{};
    return FullTemplate{std::move(context)};
}

}  // namespace quorlet
