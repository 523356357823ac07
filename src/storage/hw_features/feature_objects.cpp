/*
 * Presents the token's built-in features as objects through a single table, whose rows tie a
 * feature number and type to a reader, an optional writer and the device flag it depends on. A
 * search is first turned into feature numbers, and each number can then be loaded by its row.
 * Readers give only what is special to their feature, and loadFeature adds the class and type and
 * translates refused commands. Writing goes the other way, from the type in the template to the
 * row's writer.
 */
#include "storage/hw_features/feature_objects.h"

#include <algorithm>
#include <utility>

#include "protocol/device/data_objects.h"
#include "protocol/files/ndef.h"
#include "protocol/vendor/management.h"
#include "storage/hw_features/authentication_key.h"
#include "storage/hw_features/capabilities.h"
#include "storage/hw_features/settings.h"

namespace quorlet {
namespace {

constexpr CK_ULONG kMinTimerInterval = 5;
constexpr CK_ULONG kMaxTimerInterval = 60;
constexpr CK_ULONG kMaxTimerSeconds = 1800;
constexpr std::uint32_t kMillisecondsPerSecond = 1000;

BaseTemplate readNdef(TokenHost& host) {
    const auto message = host.checked(readNdefFile(host.channel()));
    require(message.ok(), CKR_DEVICE_ERROR);
    return {
        Attribute<CKA_MODIFIABLE>::make(true),  Attribute<CKA_DESTROYABLE>::make(false),
        Attribute<CKA_EXTRACTABLE>::make(true), Attribute<CKA_SENSITIVE>::make(false),
        Attribute<CKA_VALUE>::make(*message),
    };
}

void writeNdef(TokenHost& host, const BaseTemplate& feature) {
    const ByteView message = feature.bytesOf(CKA_VALUE);
    // Both limits are tested before anything is sent, so a bad length leaves the stored message
    // untouched.
    if (message.empty() || message.size() > kMaxNdefMessage) {
        throw AttributeTemplateException{CKR_ATTRIBUTE_VALUE_INVALID};
    }
    throwIfFailed(host.checked(writeNdefFile(host.channel(), message)), CKR_DEVICE_ERROR);
}

BaseTemplate readManagementState(TokenHost& host) {
    const auto state = host.checked(managementCommand0101(host.channel())).orThrow(CKR_DEVICE_ERROR);
    return {Attribute<CKA_VENDOR_MANAGEMENT_STATE>::make(state), Attribute<CKA_MODIFIABLE>::make(false)};
}

BaseTemplate readTimers(TokenHost& host) {
    const TimerSettings timers = host.checked(vendorCommand5603(host.channel())).orThrow(CKR_DEVICE_ERROR);
    return {
        Attribute<CKA_VENDOR_TIMER_ENABLED>::make(timers.flag ? 1 : 0),
        Attribute<CKA_VENDOR_TIMER_INTERVAL>::make(timers.first),
        Attribute<CKA_VENDOR_TIMER_SECONDS>::make(timers.second),
        Attribute<CKA_MODIFIABLE>::make(true),
    };
}

// Each setting is a command of its own, so those before a refused one stay.
void writeTimers(TokenHost& host, const BaseTemplate& feature) {
    // Checked ahead of the first command, so without the SO login none of the three settings is
    // changed.
    require(host.isSoLoggedIn(), CKR_USER_NOT_LOGGED_IN);
    CardChannel& card = host.channel();
    const auto expectSuccess = [&](ApduStatus outcome) {
        throwIfFailed(host.checked(outcome), CKR_FUNCTION_FAILED);
    };
    // A setting that the template does not name is left as the token has it.
    if (const auto interval = feature.getAttribute<CKA_VENDOR_TIMER_INTERVAL>()) {
        // The range is tested on the full value, before the cast to 32 bits could cut a huge
        // number down to one that looks valid.
        require(*interval >= kMinTimerInterval && *interval <= kMaxTimerInterval, CKR_ARGUMENTS_BAD);
        expectSuccess(vendorCommand560200(card, static_cast<std::uint32_t>(*interval)));
    }
    if (const auto seconds = feature.getAttribute<CKA_VENDOR_TIMER_SECONDS>()) {
        require(*seconds <= kMaxTimerSeconds, CKR_ARGUMENTS_BAD);
        // The command takes milliseconds. The largest value, 1800 seconds, becomes 1800000 and
        // fits in 32 bits with room to spare.
        expectSuccess(
            vendorCommand560201(card, static_cast<std::uint32_t>(*seconds) * kMillisecondsPerSecond));
    }
    // Sent last, so a template with all three attributes switches the timers once the new interval
    // and seconds are in place.
    if (const auto enabled = feature.getAttribute<CKA_VENDOR_TIMER_ENABLED>()) {
        require(*enabled <= 1, CKR_ARGUMENTS_BAD);
        expectSuccess(vendorCommand5601(card, lowByte(*enabled)));
    }
}

// Fixes the variant at compile time, because a row's reader is a plain function pointer that takes
// the host and nothing else.
template <CK_ULONG Variant>
BaseTemplate readSettingsOf(TokenHost& host) {
    return readSettings(host, Variant);
}

// A null `needs` means that the feature does not depend on a device flag, and a null `write` that
// it cannot be written.
struct Feature {
    FeatureId id;
    CK_HW_FEATURE_TYPE type;
    bool DeviceFeatures::*needs;
    BaseTemplate (*read)(TokenHost&);
    void (*write)(TokenHost&, const BaseTemplate&) = nullptr;
};

constexpr auto kAlways = nullptr;
constexpr auto kHasAuthKey = &DeviceFeatures::trustedStorage;
constexpr auto kHasNdef = &DeviceFeatures::initOptionFlag;
constexpr auto kHasManagement = &DeviceFeatures::managementFeatures;

constexpr FeatureId kSecondSettings = 6;
constexpr FeatureId kExtraSettings = 7;
constexpr FeatureId kFirstSettings = 8;

// The order of the rows is the order of search results, and the numbers need not rise: 8 stands
// before 7. A number ends up in object handles, so it must stay unique and keep its meaning. The
// settings rows share one type and must share one writer, because writeFeature stops at the first
// row of a type.
constexpr Feature kFeatures[] = {
    {1, CKH_VENDOR_CAPABILITIES, kAlways, readCapabilities},
    {2, CKH_VENDOR_AUTH_KEY, kHasAuthKey, readAuthKey, writeAuthKey},
    {3, CKH_VENDOR_AUTH_DATA, kHasAuthKey, readAuthData},
    {4, CKH_VENDOR_NDEF, kHasNdef, readNdef, writeNdef},
    {5, CKH_VENDOR_AUTH_VALUE, kHasAuthKey, readAuthValue, writeAuthValue},
    {kSecondSettings, CKH_VENDOR_SETTINGS, kAlways, readSettingsOf<CKV_VENDOR_VARIANT_SECOND>, writeSettings},
    {kFirstSettings, CKH_VENDOR_SETTINGS, kAlways, readSettingsOf<CKV_VENDOR_VARIANT_FIRST>, writeSettings},
    {kExtraSettings, CKH_VENDOR_SETTINGS, kHasManagement, readSettingsOf<CKV_VENDOR_VARIANT_EXTRA>,
     writeSettings},
    {9, CKH_VENDOR_MANAGEMENT, kHasManagement, readManagementState},
    {10, CKH_VENDOR_TIMERS, kAlways, readTimers, writeTimers},
};

// Searches by any one field and gives the first match, or null. An empty optional as the value
// equals no row.
template <typename Field, typename Value>
const Feature* findFeature(Field Feature::*field, const Value& value) {
    const auto row = std::ranges::find(kFeatures, value, field);
    return row == std::end(kFeatures) ? nullptr : row;
}

// A missing or unknown variant falls back to the second record, the same default that
// writeSettings uses for a missing one.
FeatureId settingsFeature(std::optional<CK_ULONG> variant) {
    if (variant == CKV_VENDOR_VARIANT_FIRST) return kFirstSettings;
    return variant == CKV_VENDOR_VARIANT_EXTRA ? kExtraSettings : kSecondSettings;
}

}  // namespace

std::vector<FeatureId> featuresToSearch(const BaseTemplate& search) {
    const auto type = search.getAttribute<CKA_HW_FEATURE_TYPE>();
    // Three rows have this type, so the variant picks one of them: a search without a variant
    // gives just number 6.
    if (type == CKH_VENDOR_SETTINGS)
        return {settingsFeature(search.getAttribute<CKA_VENDOR_SETTINGS_VARIANT>())};

    std::vector<FeatureId> ids;
    // A search without a type gives every row but the timers, hence 1, 2, 3, 4, 5, 6, 8, 7, 9.
    // Whether the token has a feature is not checked here; loadFeature does that.
    for (const Feature& feature : kFeatures) {
        // The timers are found only by their type.
        if (type ? feature.type == type : feature.type != CKH_VENDOR_TIMERS) ids.push_back(feature.id);
    }
    return ids;
}

FullTemplate loadFeature(TokenHost& host, FeatureId id) {
    const Feature* feature = findFeature(&Feature::id, id);
    // An unknown number and a feature that the token lacks end the same way, before any command is
    // sent.
    if (!feature || (feature->needs && !(host.features().*feature->needs))) throw StorageException{};

    BaseTemplate object{Attribute<CKA_CLASS>::make(CKO_HW_FEATURE),
                        Attribute<CKA_HW_FEATURE_TYPE>::make(feature->type)};
    // Only refused commands are translated. Other errors, such as CKR_DEVICE_ERROR for a malformed
    // answer, pass through unchanged.
    try {
        object.Merge(feature->read(host));
    } catch (const ApduException& refusal) {
        // Kept apart from other refusals so that the caller can tell an object that needs more
        // rights from one that failed to load.
        if (refusal.status() == status::kSecurityNotSatisfied)
            throw NoLoadingObjectRightsException{refusal.status()};
        throw LoadingObjectFailedException{refusal.status()};
    }
    return FullTemplate{std::move(object)};
}

bool writeFeature(TokenHost& host, const BaseTemplate& feature) {
    // A template without a type matches no row and gives false, as does a feature that has no
    // writer.
    const Feature* row = findFeature(&Feature::type, feature.getAttribute<CKA_HW_FEATURE_TYPE>());
    if (!row || !row->write) return false;
    row->write(host, feature);
    return true;
}

}  // namespace quorlet
