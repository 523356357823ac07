/*
 * Fills the capability record of a token by asking it over the card channel. The constructor tries
 * the device information command first; if that query yields an answer, its TLV records fill the
 * record, otherwise the older data objects do. The firmware rules run last on both paths, because
 * they read the family and firmware version that either path stores. Afterwards two things can be
 * fetched again: the settings, once `deviceDataRead` is cleared, and `value7E`, while it is still
 * 0.
 */
#include "protocol/device/device_features.h"

#include <algorithm>

#include "protocol/apdu/instructions.h"
#include "protocol/device/atr.h"
#include "protocol/device/device_info.h"
#include "transport/card_channel.h"

namespace quorlet {
namespace {

enum DataObject : uint8_t {
    kSerialNumber = 0x81,
    kDeviceData = 0x89,
    kFeatureBytes = 0x8C,
    kExtraData = 0x91
};
constexpr size_t kExtraDataSize = 16;

Bytes readDeviceData(CardChannel& card) {
    return query(card, getDataCommand(kDeviceData, kDeviceDataSize)).orThrow();
}

void readSerialNumber(CardChannel& card, DeviceFeatures& features) {
    const size_t size = features.serialNumber.size();
    const Bytes answer = query(card, getDataCommand(kSerialNumber, size)).orThrow();
    std::ranges::copy(answerReader(answer).take(size), features.serialNumber.begin());
}

void readLegacyFeatureData(CardChannel& card, DeviceFeatures& features) {
    const ByteView historicalBytes = walkBerTlvHeader(features.atr);
    require(!historicalBytes.empty(), status::kUnexpected);

    const auto answer = query(card, getDataCommand(kFeatureBytes, kFeatureBytesSize));
    // With either status there are no feature bytes to read, so the algorithms are derived from
    // the family and firmware version.
    if (answer.status() == status::kNoFeatureData || answer.status() == status::kFunctionNotSupported) {
        applyModelRules(features, historicalBytes);
    } else {
        applyFeatureBytes(features, *answer, historicalBytes);
    }
}

// Nothing of it is kept, but a token that garbles it is not taken into use.
void readDeviceData91(CardChannel& card) {
    const auto answer = query(card, getDataCommand(kExtraData, kExtraDataSize));
    if (answer.status() == status::kFunctionNotSupported) return;
    require(answer->size() >= kExtraDataSize, CKR_DEVICE_ERROR);
}

void readLegacyToken(CardChannel& card, DeviceFeatures& features) {
    // The device data must come first: the feature rules read the type, versions and `deviceByte6`
    // that it stores.
    applyLegacyDeviceData(features, readDeviceData(card));
    readSerialNumber(card, features);
    readLegacyFeatureData(card, features);
    readDeviceData91(card);
}

}  // namespace

DeviceFeatures::DeviceFeatures(CardChannel& card, ByteView cardAtr) : atr{toBytes(cardAtr)} {
    if (const auto info = query(card, {vendor(VendorIns::DeviceInfo), {}, kMaxAnswerData})) {
        parseDeviceInfo(*this, *info);
        changePinTagA6 = true;
        // Replaces the serial number that the identity record has already stored.
        readSerialNumber(card, *this);
        readDeviceData89(card);
    } else {
        readLegacyToken(card, *this);
    }
    applyFirmwareRules(*this);
}

void DeviceFeatures::readDeviceData89(CardChannel& card) {
    if (!deviceDataRead) applyDeviceSettings(*this, readDeviceData(card));
}

uint32_t DeviceFeatures::getCachedValue7E(CardChannel& card) {
    // Zero doubles as the mark of a value not yet read, so a token whose value is 0, or whose
    // answer has fewer than 4 bytes, is asked again on the next call.
    if (value7E != 0 || !value7EAvailable) return value7E;

    // The value also comes with the status that calls it invalid, so the raw answer is needed.
    const CommandApdu command{vendor(VendorIns::AuthenticationState), {}, sizeof value7E};
    const Response response = card.transmit(command.bytes());
    if (response.status == status::kValueNotValid) {
        value7EValid = false;
    } else if (response.status != status::kOk) {
        // A refusal is remembered, so later calls return 0 without another exchange.
        value7EAvailable = false;
        return 0;
    }
    if (response.data.size() >= sizeof value7E) value7E = answerReader(response.data).u32be();
    return value7E;
}

}  // namespace quorlet
