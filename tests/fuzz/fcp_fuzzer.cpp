// Every reader of file control parameters, and of the files they describe, against a card that says anything.

#include "fuzz/fuzzed_card.h"
#include "protocol/device/device_features.h"
#include "protocol/device/token_label.h"
#include "protocol/keys/key_pairs.h"
#include "protocol/keys/secret_keys.h"
#include "protocol/pins/pin_commands.h"

using namespace quorlet;

namespace {

// The lambdas capture nothing, so they convert to plain function pointers, and each reduces its
// reader's result to the ApduStatus that the table needs.
constexpr ApduStatus (*kReaders[])(CardChannel&) = {
    [](CardChannel& card) { return allocateKeyFileId(card, {}).status(); },
    [](CardChannel& card) { return getPinInfoData(card, 1).status(); },
    [](CardChannel& card) {
        return readKeyFileProprietaryBytes(card, TokenDirectory::PublicKeys, 1).status();
    },
    [](CardChannel& card) { return selectTokenFileById(card, 1).status(); },
    [](CardChannel& card) { return recreateEnvironmentFile(card, 1, 26); },
    [](CardChannel& card) { return getRsaModulusLength(card, 1).status(); },
    [](CardChannel& card) { return readFileIn6001(card, 1).status(); },
    [](CardChannel& card) { return readPublicKeyValue(card, 1).status(); },
    [](CardChannel& card) { return writeTokenLabel(card, {}, asBytes("label"), false); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const auto read : kReaders) {
        // Each reader gets a new card, so it sees the answers from the first byte on, whatever the
        // reader before it consumed.
        test::FuzzedCard card{{data, size}};
        // The try stands inside the loop so that one reader's exception doesn't keep the rest from
        // running. A returned status is ignored, as any answer is acceptable.
        try {
            read(card);
        } catch (const AppException&) {
        }
    }
    return 0;
}
