/*
 * Runs one APDU exchange at a time: transmit() parses the command, then either takes up an answer
 * left from the exchange before or has the handler from the command table make one, and deliver()
 * cuts it to what the protocol and Le allow. An open chain and an unfetched answer live in
 * `chain_` and `pending_`, and a refusal drops both. The handlers call back into the card for the
 * current file and for access checks, which rest on the PINs verified since the last reset.
 */
#include "simulator/card/card.h"

#include <algorithm>
#include <utility>

#include "simulator/card/commands/commands.h"

namespace quorlet::sim {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::uint8_t kGetResponse[] = {0x00, 0xC0, 0x00, 0x00};

// The storage instruction has the rest of an answer fetched with its own header.
constexpr std::uint8_t kStorageInstruction = 0x59;

constexpr std::size_t kConditionsOffset = 1;
constexpr std::size_t kReferencesOffset = 8;
constexpr std::uint8_t kAlways = 0x00;
constexpr std::uint8_t kNever = 0xFF;
constexpr std::uint8_t kBySo = 0x01;
constexpr std::uint8_t kByUser = 0x02;
constexpr std::uint8_t kByReference = 0x04;
constexpr std::uint8_t kLinkBit = 0x80;
constexpr std::uint8_t kAnyPinLink = 0x9F;

Response statusWithLength(StatusWord status, std::size_t length, Bytes data = {}) {
    // 61xx and 6Cxx have one byte for the length, so 256 or more is given as 00.
    return {std::move(data), static_cast<StatusWord>(status | (length < kMaxAnswerSize ? length : 0))};
}

void checkShape(const CommandRow& row, const Command& command) {
    if (command.more && row.input != Input::Gathered && row.input != Input::Raw) {
        reject(sw::kChainingNotSupported, "the command cannot be chained");
    }
    if (row.input == Input::None && !command.data.empty())
        reject(sw::kWrongLength, "the command takes no data");
}

}  // namespace

Bytes Card::transmit(ByteView apdu) {
    try {
        return exchange(apdu).encode();
    } catch (const Refusal& refusal) {
        abortExchange();
        if (!refusal.violation.empty()) violations.push_back(refusal.violation + ": " + toHex(apdu));
        return Response{{}, refusal.status}.encode();
    }
}

// Memory and the recorded violations survive; only the working state and the open exchange go.
void Card::reset() {
    state = {};
    abortExchange();
}

void Card::abortExchange() {
    chain_.reset();
    pending_.reset();
}

Response Card::exchange(ByteView apdu) {
    const Command command = Command::parse(apdu);
    if (model.protocol == Protocol::T0 && command.le && !command.data.empty()) {
        reject(sw::kWrongLength, "T=0 cannot carry both data and Le");
    }
    // Taken out whatever the command is, so a command that does not fetch the answer loses it.
    auto pending = std::exchange(pending_, std::nullopt);
    const bool fetches = pending && command.le && command.data.empty() &&
                         std::ranges::equal(apdu.first(kHeaderSize), pending->fetchHeader);
    // A fetch skips execute(): the handler does not run twice, and `commandCount` stays as it was.
    return deliver(apdu, command, fetches ? std::move(pending->response) : execute(command));
}

Response Card::execute(Command command) {
    ++state.commandCount;
    // Any other command ends an open chain.
    const auto before = std::exchange(chain_, std::nullopt);
    const CommandRow& row = findCommand(model, command);
    checkShape(row, command);
    command.continued = before && before->cla == command.cla && before->ins == command.ins;

    // `before` already holds all earlier pieces joined, so a third piece extends the first two.
    // `firstPieceSize` is carried along because parse() set it to the size of this piece alone.
    if (row.input == Input::Gathered && command.continued && before->p1 == command.p1 &&
        before->p2 == command.p2) {
        command.data = join({before->data, command.data});
        command.firstPieceSize = before->firstPieceSize;
    }
    // Stored before the handler runs, since a Raw row handles each piece at once and the next one
    // must still find its predecessor.
    if (command.more) chain_ = command;
    if (command.more && row.input == Input::Gathered) return {};
    return row.handler(*this, command);
}

Response Card::deliver(ByteView apdu, const Command& command, Response response) {
    const std::size_t size = response.data.size();
    if (size == 0) return response;

    Bytes header = toBytes(apdu.first(kHeaderSize));
    // The status word travels with the rest of the data, so the handler's own status appears only
    // with the last part.
    Bytes fetchHeader = command.ins == kStorageInstruction ? header : toBytes(kGetResponse);
    if (model.protocol == Protocol::T1) {
        // Without Le, T=1 drops the data and leaves nothing to fetch.
        if (!command.le) return {{}, response.status};
        return deliverPart(std::move(fetchHeader), std::move(response), *command.le);
    }

    // T=0 moves data one way in an exchange, and exactly as much as the header announces.
    if (!command.le) return deliverPart(std::move(fetchHeader), std::move(response), 0);
    if (*command.le <= size) return deliverPart(std::move(fetchHeader), std::move(response), *command.le);
    // Le is too large: nothing is sent but the right length, and the same header with that Le then
    // fetches the answer. For 5 bytes asked for with Le 16, the status is 6C05.
    pending_ = PendingAnswer{std::move(header), std::move(response)};
    return statusWithLength(sw::kWrongLe, size);
}

Response Card::deliverPart(Bytes fetchHeader, Response response, std::size_t limit) {
    if (response.data.size() <= limit) return response;
    const ByteView all = response.data;
    // With 300 bytes and a limit of 256, the last 44 wait here and the status is 612C. The rest is
    // copied because `all` views `response`, which ends with this call.
    pending_ = PendingAnswer{std::move(fetchHeader), {toBytes(all.subspan(limit)), response.status}};
    return statusWithLength(sw::kMoreData, all.size() - limit, toBytes(all.first(limit)));
}

File& Card::currentDirectory() {
    File* directory = memory.find(state.directory);
    if (directory == nullptr) refuse(sw::kFileNotFound);
    return *directory;
}

File& Card::currentFile() {
    // A current directory that no longer exists refuses with kFileNotFound instead, from within
    // currentDirectory().
    File* file = state.file ? currentDirectory().child(*state.file) : nullptr;
    if (file == nullptr) refuse(sw::kNoCurrentFile);
    return *file;
}

// Byte 0 of the rules is a mask of the guarded accesses; a clear bit leaves the access free.
// Access number 2 is guarded by mask bit 0x04, with its condition in byte 3 and its reference in
// byte 10. While the memory is being formatted, nothing is guarded.
void Card::require(const AccessRules& rules, Access access) {
    const auto bit = static_cast<std::size_t>(access);
    const bool guarded = !memory.formatting && (rules[0] >> bit & 1) != 0;
    if (guarded && !satisfies(rules[kConditionsOffset + bit], rules[kReferencesOffset + bit])) {
        refuse(sw::kAccessDenied);
    }
}

void Card::requirePin(PinReference reference) const {
    if (!memory.formatting && !state.verified.contains(reference)) refuse(sw::kAccessDenied);
}

void Card::requireAnyPin() const {
    if (!memory.formatting && state.verified.empty()) refuse(sw::kAccessDenied);
}

bool Card::satisfies(std::uint8_t condition, std::uint8_t reference) {
    const auto isVerified = [&](PinReference pin) { return state.verified.contains(pin); };
    // Must come before the bit tests, because 0xFF has all of their bits set and would pass with a
    // verified PIN.
    if (condition == kAlways || condition == kNever) return condition == kAlways;
    if ((condition & kBySo) != 0 && isVerified(kSoReference)) return true;
    if ((condition & kByUser) != 0 && isVerified(kUserReference)) return true;
    if ((condition & kByReference) == 0) return false;
    // 0x9F also has the link bit, so it must be caught before it is taken for link 0x1F.
    if (reference == kAnyPinLink) return !state.verified.empty();

    // Reference 0x83 looks for PIN link 3 and holds if any PIN listed in its content is verified.
    // Without the link bit, or if there is no such link, the number itself is the PIN to check.
    const auto number = static_cast<PinReference>(reference & ~kLinkBit);
    const File* link = number != reference ? memory.findObject(ObjectKind::PinLink, number) : nullptr;
    return link != nullptr ? std::ranges::any_of(link->content, isVerified) : isVerified(number);
}

}  // namespace quorlet::sim
