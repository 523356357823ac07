// MANAGE SECURITY ENVIRONMENT: each template is checked as a whole, with the key that it names.
#include <algorithm>
#include <utility>

#include "simulator/card/commands/commands.h"
#include "simulator/card/crypto/crisp.h"
#include "simulator/card/tlv.h"

namespace quorlet::sim {
namespace {

// Builds the environment that tells later security operations which task, key and settings to use.
// The set wrapper runs one reader over the command's template and stores what it returns, or
// clears the environment if the reader refuses. Readers check the tags through Template and look
// up the key they name before they return. Most start afresh, but hashing can complete an HMAC
// environment, so the checksum template has to come before the hash. A stored agreement
// environment is restored through the same reader that takes a direct one.
constexpr std::uint8_t kBothWays = 0xC0;
constexpr std::uint8_t kComputation = 0x40;
constexpr std::uint8_t kHmacAlgorithm = 0x01;
constexpr std::uint8_t kOmacMode = 0x01;

// A template's items; any tag but the given ones is rejected.
class Template : public TlvList {
public:
    // A missing tag goes unnoticed here and comes to light when a reader asks for it. That lets
    // the readers treat some items as optional.
    Template(ByteView bytes, std::initializer_list<std::uint8_t> tags) : TlvList{bytes} {
        for (const Tlv& item : *this) {
            if (std::ranges::find(tags, item.tag) == tags.end())
                reject(sw::kWrongData, "the template has a stray tag");
        }
    }

    // Asking get for a size of one is what makes the index valid.
    std::uint8_t byte(std::uint8_t tag) const { return get(tag, 1)[0]; }

    void expect(std::uint8_t tag, std::uint8_t value) const {
        if (byte(tag) != value) reject(sw::kWrongData, "tag " + toHex({&tag, 1}) + " has the wrong value");
    }
};

Environment signing(Card& card, ByteView data) {
    const FileId key = Template{data, {crt::kPrivateKey}}.byte(crt::kPrivateKey);
    // Called for its checks; the file is dropped. The environment keeps the id, and the operation
    // looks the key up again when it runs.
    usableObject(card, ObjectKind::PrivateKey, key);
    return {Task::Sign, key};
}

Environment verifying(Card& card, ByteView data) {
    const FileId key = Template{data, {crt::kKey}}.byte(crt::kKey);
    usableObject(card, ObjectKind::PublicKey, key);
    return {Task::Verify, key};
}

struct HashChoice {
    std::uint8_t tag;
    std::uint8_t value;
    std::uint32_t hashId;
    Algorithm needs;
};

// The older hash is chosen by a parameter and the 2012 ones by an algorithm number, so the tag is
// as much a part of the match as the value.
constexpr HashChoice kHashChoices[] = {
    {crt::kParameter, 0xA0, QV_CRYPT_HASH_GOST94, Algorithm::Gost2001},
    {crt::kParameter, 0x20, QV_CRYPT_HASH_GOST94_TEST, Algorithm::Gost2001},
    {crt::kAlgorithm, 0x02, QV_CRYPT_HASH_STREEBOG_256, Algorithm::Gost2012},
    {crt::kAlgorithm, 0x01, QV_CRYPT_HASH_STREEBOG_512, Algorithm::Gost2012},
};

// The only template that may add to the environment instead of replacing it: it completes an HMAC's.
Environment hashing(Card& card, ByteView data) {
    const auto* choice = std::ranges::find_if(kHashChoices, [&](const HashChoice& row) {
        // The whole template is compared with the row's encoding, so an additional item or a
        // second hash makes it match nothing.
        return std::ranges::equal(data, tlv(row.tag, Bytes{row.value}));
    });
    if (choice == std::end(kHashChoices)) reject(sw::kWrongData, "the template names no hash");
    requireAlgorithm(card, choice->needs);
    const Environment& current = card.state.environment;
    // An HMAC environment keeps its task and key and gains the hash; sending another hash replaces
    // the first. Any other environment is dropped for a new one that has no key.
    Environment environment = current.task == Task::Hmac ? current : Environment{Task::Hash};
    environment.hashId = choice->hashId;
    return environment;
}

Environment checksum(Card& card, ByteView data) {
    const Template items{data, {crt::kUsage, crt::kKey, crt::kAlgorithm, crt::kMode}};
    items.expect(crt::kUsage, kBothWays);
    const FileId id = items.byte(crt::kKey);
    // The algorithm item is what tells an HMAC from a cipher's MAC. The HMAC environment returned
    // here has no hash yet, and hashing must add it before the HMAC can run.
    if (items.find(crt::kAlgorithm)) {
        items.expect(crt::kAlgorithm, kHmacAlgorithm);
        requireAlgorithm(card, Algorithm::Hmac);
        secretKeyFor(card, id, Purpose::Derivation);
        return {Task::Hmac, id};
    }
    // These two kinds of key have no mode in their file.
    const File& key = usableObject(card, ObjectKind::SecretKey, id);
    // Twin keys and AES keys must come with the mode, since expect fails when the item is absent.
    // Other keys may leave it out, but if it is there it has to be the same mode.
    if (isTwinKey(key) || cipherOf(key) == Cipher::Aes || items.find(crt::kMode))
        items.expect(crt::kMode, kOmacMode);
    secretKeyFor(card, id, Purpose::Mac);
    return {Task::Mac, id};
}

// The mode is cast from a raw template byte, so it may be no named mode at all; such a value
// matches none of the comparisons and gives false. Twin keys are settled first, whatever their
// cipher.
bool runs(const File& key, Mode mode) {
    const Cipher cipher = cipherOf(key);
    if (isTwinKey(key)) return mode == Mode::Ctr;
    if (cipher == Cipher::Aes) return mode == Mode::Ecb || mode == Mode::Cbc;
    if (isGost89(cipher)) return mode == Mode::Ecb || mode == Mode::Cfb;
    return mode == Mode::Ecb || mode == Mode::Ctr || mode == Mode::Mgm;
}

Bytes initialValueFor(Mode mode, std::size_t block, const Template& items) {
    if (mode == Mode::Ecb) return {};
    // CBC alone may leave the value out and then starts from a block of zeros.
    if (mode == Mode::Cbc && !items.find(crt::kInitialValue)) return Bytes(block);
    // In counter mode the host gives half a block: 8 bytes for a 16-byte block. The remaining
    // modes take a full block.
    return toBytes(items.get(crt::kInitialValue, mode == Mode::Ctr ? block / 2 : block));
}

// Four zeros, the section's bits in four bytes, the segment's bits in two, and ten zeros.
std::uint32_t sectionSizeIn(const Template& items, std::size_t block) {
    constexpr std::size_t kWordSize = 4;
    constexpr std::size_t kParametersSize = 20;
    const ByteView parameters = items.get(crt::kCounterParameters, kParametersSize);
    const ByteView section = parameters.subspan(kWordSize, kWordSize);
    // Rebuilds the parameters from the section and the cipher's own block, so one comparison
    // checks the other fields. A 16-byte block puts 128 bits, or 00 80, in the segment field.
    Bytes expected = join({Bytes(kWordSize), section, bigEndian(8 * block, 2)});
    // Adds the ten closing zeros, as resize fills new bytes with zero.
    expected.resize(kParametersSize);
    // The section must also be a whole number of blocks. Zero passes this test.
    if (!std::ranges::equal(parameters, expected) || fromBigEndian(section) % (8 * block) != 0) {
        reject(sw::kWrongData, "the counter's parameters do not fit the cipher");
    }
    // From bits to bytes: a section of 00 00 80 00 is 32768 bits and becomes 4096.
    return static_cast<std::uint32_t>(fromBigEndian(section) / 8);
}

Environment ciphering(Card& card, ByteView data) {
    const Template items{data,
                         {crt::kUsage, crt::kKey, crt::kMode, crt::kInitialValue, crt::kCounterParameters}};
    items.expect(crt::kUsage, kBothWays);
    Environment environment{Task::Cipher, items.byte(crt::kKey), items.byte(crt::kMode)};
    const auto mode = static_cast<Mode>(environment.algorithm);
    const std::size_t block = blockSize(secretKeyFor(card, environment.key, Purpose::Cipher).cipher);
    // Settled before the initial value is read, because the length asked for there depends on the
    // mode.
    if (!runs(usableObject(card, ObjectKind::SecretKey, environment.key), mode)) refuse(sw::kWrongData);
    if (mode == Mode::Mgm) requireAlgorithm(card, Algorithm::Mgm);
    environment.initialValue = initialValueFor(mode, block, items);
    if (mode == Mode::Ctr) environment.sectionSize = sectionSizeIn(items, block);
    return environment;
}

// Only the sender names a suite.
Environment protectedExchange(Card& card, ByteView data) {
    const Template items{data, {crt::kPrivateKey, crt::kParameter}};
    Environment environment{Task::Crisp, items.byte(crt::kPrivateKey)};
    const CrispContext context{card, environment.key};
    // Without a suite the algorithm keeps its default and the environment is meant for opening
    // messages. protectMessage asks again whether the suite is on offer.
    if (items.find(crt::kParameter)) {
        environment.algorithm = items.byte(crt::kParameter);
        if (!context.offers(environment.algorithm)) refuse(sw::kWrongData);
    }
    return environment;
}

Environment confidentiality(Card& card, ByteView data) {
    // Both exchanges arrive under the same P2, and the private key's tag tells them apart. The
    // reader chosen then parses the data again with its own list of tags.
    return TlvList{data}.find(crt::kPrivateKey) ? protectedExchange(card, data) : ciphering(card, data);
}

Environment agreement(Card& card, ByteView data) {
    const Template items{data, {crt::kUsage, crt::kPrivateKey, crt::kAlgorithm, crt::kInitialValue}};
    items.expect(crt::kUsage, kComputation);
    const FileId key = items.byte(crt::kPrivateKey);
    if (!mayAgreeKeys(usableObject(card, ObjectKind::PrivateKey, key))) refuse(sw::kWrongState);
    // The algorithm is stored unchecked against the key; agree does the matching. A missing
    // initial value is stored as empty bytes, which agree takes as 1.
    return {Task::Agreement, key, items.byte(crt::kAlgorithm),
            toBytes(items.find(crt::kInitialValue).value_or(ByteView{}))};
}

// Kept apart from agreement so that restore can use the reader on models that do not take the
// template directly.
Environment directAgreement(Card& card, ByteView data) {
    if (!card.model.can(Ability::DirectAgreement))
        reject(sw::kWrongParameters, "this model needs a stored environment");
    return agreement(card, data);
}

// Whatever becomes of the command, the old environment is gone.
template <Environment (*read)(Card&, ByteView)>
Response set(Card& card, const Command& command) {
    try {
        // The old environment has to survive until read returns, because hashing may build on it.
        // That is why it is cleared on refusal and not ahead of the call.
        card.state.environment = read(card, command.data);
    } catch (const Refusal&) {
        card.state.environment = {};
        throw;
    }
    return {};
}

Response erase(Card& card, const Command&) {
    // The exchange clears the environment and yields the old one in a single step, so erasing
    // twice is refused the second time.
    if (std::exchange(card.state.environment, {}).task == Task::None) refuse(sw::kFileNotFound);
    return {};
}

Response restore(Card& card, const Command& command) {
    constexpr std::uint8_t kStoredEnvironmentTag = 0x7B;
    constexpr std::uint8_t kNumberTag = 0x80;
    // This command does not go through set, so the clearing comes first: a failure further down
    // leaves no environment.
    card.state.environment = {};
    const File& file = usableObject(card, ObjectKind::Environment, command.p2);
    const Template stored{unwrapTlv(kStoredEnvironmentTag, file.content), {kNumberTag, crt::kAgreement}};
    // P2 serves as the file's id and must also be the number inside it: for P2 0x03 the content
    // has to hold 80 01 03.
    stored.expect(kNumberTag, command.p2);
    // The key named in the file is checked now, at the time of restoring.
    card.state.environment = agreement(card, stored.get(crt::kAgreement));
    return {};
}

constexpr CommandRow kRows[] = {
    {kIso, 0x22, 0x41, crt::kSignature, Input::Single, set<signing>, Ability::Cryptography},
    {kIso, 0x22, 0x81, crt::kSignature, Input::Single, set<verifying>, Ability::Cryptography},
    {kIso, 0x22, 0x41, crt::kHash, Input::Single, set<hashing>, Ability::Cryptography},
    {kIso, 0x22, 0x41, crt::kAgreement, Input::Single, set<directAgreement>, Ability::Cryptography},
    {kIso, 0x22, 0xC1, crt::kChecksum, Input::Single, set<checksum>, Ability::Cryptography},
    {kIso, 0x22, 0xC1, crt::kConfidentiality, Input::Single, set<confidentiality>, Ability::Cryptography},
    {kIso, 0x22, 0xF3, kAny, Input::None, restore, Ability::Cryptography},
    {kIso, 0x22, 0xF4, 0x00, Input::None, erase, Ability::Cryptography},
};

}  // namespace

CommandTable securityEnvironmentCommands() {
    return kRows;
}

}  // namespace quorlet::sim
