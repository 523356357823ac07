// Every reader of what the vendor's management, storage, journal and flash-drive commands answer, against a
// card that says anything.

#include <stdexcept>

#include "fuzz/fuzzed_card.h"
#include "protocol/device/data_objects.h"
#include "protocol/pins/pin_commands.h"
#include "protocol/vendor/flash_drive.h"
#include "protocol/vendor/management.h"
#include "protocol/vendor/storage_records.h"

using namespace quorlet;

namespace {

// Passed to each reader that takes a storage area, so the input varies only the card's answers.
constexpr StorageArea kArea = StorageArea::Application;
constexpr uint8_t kChallenge[32] = {};

// The readers return different result types, so each lambda keeps only the status, which lets them
// share one table of plain function pointers. The lambdas must capture nothing, or they would not
// convert.
constexpr ApduStatus (*kReaders[])(CardChannel&) = {
    [](CardChannel& card) { return getDriveSize(card).status(); },
    [](CardChannel& card) { return countVolumesCommand(card).status(); },
    [](CardChannel& card) { return getVolumesInfoCommand(card).status(); },
    [](CardChannel& card) { return managementCommand0101(card).status(); },
    [](CardChannel& card) { return managementCommand4001(card).status(); },
    [](CardChannel& card) { return managementCommand4002(card, 0).status(); },
    [](CardChannel& card) { return managementCommand4005(card).status(); },
    [](CardChannel& card) { return tokenManagementA0(card).status(); },
    [](CardChannel& card) { return readStorageInfo(card, kArea).status(); },
    [](CardChannel& card) { return getStorageInfoByKind(card, kArea).status(); },
    [](CardChannel& card) { return storageCommandX001(card, kArea).status(); },
    [](CardChannel& card) {
        // This reader returns its status directly and fills a list given by the caller. The list
        // is new on each call, so no keys carry over.
        std::vector<RecordKey> keys;
        return listStorageRecordKeys(card, kArea, keys);
    },
    [](CardChannel& card) { return readStorageRecord(card, kArea, 1).status(); },
    [](CardChannel& card) { return getJournal(card).status(); },
    [](CardChannel& card) { return getTokenData62(card).status(); },
    [](CardChannel& card) { return readAuthObjectState(card, 1, kChallenge).status(); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto read : kReaders) {
        // A new card for each reader, so what one reader consumed does not change what the next
        // one gets.
        test::FuzzedCard card{{data, size}};
        // The try stands inside the loop, so a reader that throws on an input does not keep the
        // later ones from seeing it. The returned status is ignored, since an error is a fair
        // result here.
        try {
            read(card);
        } catch (const AppException&) {
        } catch (const std::invalid_argument&) {  // a key entry of a parameter set that nobody knows
        }
    }
    return 0;
}
