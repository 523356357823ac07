/*
 * Turns a pair's CKA_ID into a container name. The ID's own bytes serve as the name when they pass
 * the length and character check. Otherwise the key type decides: RSA gets a random GUID, EC a
 * hexadecimal text that depends on nothing but the arguments and so can be computed again.
 */
#include "storage/containers/container_names.h"

#include <algorithm>
#include <string_view>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/hex.h"
#include "core/process_random.h"

namespace quorlet {
namespace {

constexpr std::size_t kMaxNameLength = 39;
constexpr std::string_view kNameCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz()-_{}";
constexpr std::size_t kGuidGroupSizes[] = {4, 2, 2, 2, 6};
// The room that a hexadecimal name leaves for the key ID and its dash, however long they turn out.
constexpr std::size_t kKeyIdPrefixLength = 3;
constexpr std::size_t kMinKeyIdDigits = 2;

bool isValidContainerName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameLength &&
           name.find_first_not_of(kNameCharacters) == name.npos;
}

std::string RandomGuidString() {
    const Uuid uuid = generateUuid();
    ByteReader in{uuid};
    std::string text;
    // The groups take 16 bytes, so the text has 32 digits and 4 dashes: 36 characters, within
    // kMaxNameLength.
    for (const std::size_t size : kGuidGroupSizes)
        text += (text.empty() ? "" : "-") + lowerCaseHex(in.take(size));
    return text;
}

std::string HexKeyContainerName(std::uint16_t keyId, ByteView id) {
    // The length comes from `id` alone, so a longer key number pushes digits of `id` off the end:
    // with the one-byte ID FF, key 0x0012 gives 12-ff and key 0x0123 gives 123-f.
    const std::size_t length = std::min(kKeyIdPrefixLength + 2 * id.size(), kMaxNameLength);
    std::string digits = lowerCaseHex(ByteWriter{}.u16be(keyId).view());
    while (digits.size() > kMinKeyIdDigits && digits.front() == '0') digits.erase(0, 1);
    // Needs an empty `id` and a key ID from 0x1000 up: four digits against a length of 3 give 000.
    if (digits.size() > length) return std::string(length, '0');
    return (digits + '-' + lowerCaseHex(id)).substr(0, length);
}

}  // namespace

std::string makeContainerNameByMode(CK_KEY_TYPE keyType, std::uint16_t keyId, ByteView id) {
    if (keyType == CKK_RSA) return MakeContainerName(id);
    if (keyType == CKK_EC) return MakeKeyContainerName(keyId, id);
    return {};
}

std::string MakeContainerName(ByteView id) {
    return isValidContainerName(asText(id)) ? std::string{asText(id)} : RandomGuidString();
}

std::string MakeKeyContainerName(std::uint16_t keyId, ByteView id) {
    return isValidContainerName(asText(id)) ? std::string{asText(id)} : HexKeyContainerName(keyId, id);
}

}  // namespace quorlet
