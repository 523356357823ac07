/*
 * Converts the token's settings records to attributes and back, with one table that pairs each
 * attribute with its tag and says whether its sense is reversed. Reading fetches all records in
 * one answer, picks the one for the variant and decodes it item by item. Writing builds a whole
 * new record from the attributes in the template. The variant that a read puts into the object is
 * what leads a later write back to the same record.
 */
#include "storage/hw_features/settings.h"

#include <algorithm>
#include <vector>

#include "core/byte_writer.h"
#include "protocol/apdu/command_apdu.h"
#include "protocol/device/data_objects.h"

namespace quorlet {
namespace {

constexpr CK_BYTE kMaxSettingLength = 61;

struct Setting {
    CK_ATTRIBUTE_TYPE type;
    std::uint8_t tag;
    bool inverted = false;  // the token keeps "forbidden" where the attribute says "allowed"
};

// In the order in which they are written.
constexpr Setting kSettings[] = {
    {CKA_VENDOR_SETTING_ALLOW_A, 0x59, true}, {CKA_VENDOR_SETTING_LENGTH, 0x56},
    {CKA_VENDOR_SETTING_COUNT, 0x57},         {CKA_VENDOR_SETTING_ALLOW_B, 0x55, true},
    {CKA_VENDOR_SETTING_FLAG_A, 0x50},        {CKA_VENDOR_SETTING_FLAG_B, 0x53},
    {CKA_VENDOR_SETTING_FLAG_C, 0x52},        {CKA_VENDOR_SETTING_FLAG_D, 0x51},
    {CKA_VENDOR_SETTING_FLAG_E, 0x54},        {CKA_MODIFIABLE, 0x58, true},
};

struct RecordTag {
    CK_ULONG variant;
    std::uint8_t tag;
};

constexpr RecordTag kRecordTags[] = {
    {CKV_VENDOR_VARIANT_FIRST, 1}, {CKV_VENDOR_VARIANT_SECOND, 2}, {CKV_VENDOR_VARIANT_EXTRA, 3}};

// An unknown variant is an error of the template, not of the device. The second variant, for
// example, gives tag 2.
std::uint8_t recordTag(CK_ULONG variant) {
    const auto row = std::ranges::find(kRecordTags, variant, &RecordTag::variant);
    require(row != std::end(kRecordTags), CKR_TEMPLATE_INCONSISTENT);
    return row->tag;
}

BaseAttribute decode(const Setting& setting, std::uint8_t value) {
    if (valueKindOf(setting.type) == ValueKind::Byte) return BaseAttribute::fromNumber(setting.type, value);
    // The inequality of two booleans flips the value for inverted settings: a stored 0 becomes
    // true and a stored 1 false. Byte settings returned above are never flipped.
    return BaseAttribute::fromBool(setting.type, (value != 0) != setting.inverted);
}

// The reverse of decode: for an inverted setting true is written as 0 and false as 1.
std::uint8_t encode(const Setting& setting, const BaseAttribute& attribute) {
    return lowByte(setting.inverted ? !attribute.asBool() : attribute.asNumber());
}

BaseTemplate parseRecord(ByteView record) {
    BaseTemplate object;
    std::vector<CK_ULONG> present;
    // The state can only rise as items are read. For std::max to keep the worst case, the
    // constants must grow from all known through unknown but clear to unknown and set.
    CK_ULONG state = CKV_VENDOR_SETTINGS_ALL_KNOWN;
    for (ByteReader in = answerReader(record); !in.empty();) {
        const Tlv item = readTlv(in);
        const auto setting = std::ranges::find(kSettings, item.tag, &Setting::tag);
        if (setting != std::end(kSettings)) {
            object.setIfAbsent(decode(*setting, answerReader(item.value).u8()));
            present.push_back(setting->type);
        } else {
            // An unknown item with an empty value counts as clear, since all_of holds for an empty
            // range.
            const bool isClear = std::ranges::all_of(item.value, [](std::uint8_t byte) { return byte == 0; });
            state = std::max(state,
                             isClear ? CKV_VENDOR_SETTINGS_UNKNOWN_CLEAR : CKV_VENDOR_SETTINGS_UNKNOWN_SET);
        }
    }
    // A write would lose the setting that the module does not know.
    if (state == CKV_VENDOR_SETTINGS_UNKNOWN_SET) object.setAttribute<CKA_MODIFIABLE>(false);
    object.setAttribute<CKA_VENDOR_SETTINGS_STATE>(state);
    // Sorted by attribute type, so the list does not depend on the order of items in the record.
    std::ranges::sort(present);
    object.setAttribute<CKA_VENDOR_SETTINGS_PRESENT>(present);
    return object;
}

// The list of present settings is there but has no value, which sets this object apart from one
// with a parsed record.
BaseTemplate noSettings() {
    return {BaseAttribute{CKA_VENDOR_SETTINGS_PRESENT}, Attribute<CKA_MODIFIABLE>::make(false)};
}

}  // namespace

BaseTemplate readSettings(TokenHost& host, CK_ULONG variant) {
    // A failed result that gets past checked becomes an empty answer. No record is found in it,
    // and the object comes out without settings.
    const Bytes records = host.checked(getTokenData63(host.channel())).valueOr({});
    const ByteView record = findTlv(answerReader(records), recordTag(variant)).value_or(ByteView{});
    BaseTemplate object = record.empty() ? noSettings() : parseRecord(record);
    object.setAttribute<CKA_DESTROYABLE>(false);
    object.setAttribute<CKA_VENDOR_SETTINGS_VARIANT>(variant);
    return object;
}

void writeSettings(TokenHost& host, const BaseTemplate& settings) {
    const CK_BYTE length = settings.getAttribute<CKA_VENDOR_SETTING_LENGTH>().value_or(0);
    // The lower limit wins: a token maximum of 32 refuses 33, and a maximum of 100 still refuses
    // 62. A missing length counts as 0 and passes.
    require(length <= std::min(kMaxSettingLength, host.maxPinLength()), CKR_ATTRIBUTE_VALUE_INVALID);

    ByteWriter record;
    for (const Setting& setting : kSettings) {
        // A setting missing from the template is missing from the new record too. A length of 8
        // goes under tag 0x56 as the single byte 8.
        const BaseAttribute* attribute = settings.Find(setting.type);
        if (attribute) record.tlv(setting.tag, {encode(setting, *attribute)});
    }
    // A template with none of the table's attributes is refused here, so an empty record never
    // replaces the stored one.
    require(record.size() != 0, CKR_TEMPLATE_INCOMPLETE);
    const CK_ULONG variant =
        settings.getAttribute<CKA_VENDOR_SETTINGS_VARIANT>().value_or(CKV_VENDOR_VARIANT_SECOND);
    throwIfFailed(host.checked(putTokenData63(host.channel(), wrapInTlv(recordTag(variant), record.view()))));
}

}  // namespace quorlet
