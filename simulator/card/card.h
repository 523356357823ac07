// The simulated token: takes a command APDU and gives the answer, as the chip would.
#pragma once

#include <set>

#include "simulator/card/apdu.h"
#include "simulator/card/crypto/environment.h"
#include "simulator/card/memory.h"

namespace quorlet::sim {

struct CommandRow;

// All that a reset or a loss of power clears.
struct WorkingState {
    Path directory{kMasterFile};
    std::optional<FileId> file;  // the current file, a child of `directory`
    bool fileIsNew = false;      // it was created and has been current since
    std::set<PinReference> verified;
    std::map<std::uint8_t, Bytes>
        importParameters;  // PUT DATA 01 40 and 01 41, until the next value is written
    std::optional<std::uint64_t> conflictingRecord;
    Environment environment;
    Progress progress;
    Bytes lastHash;                                    // outlives the environment, for a signature to follow
    bool layoutIsOpen = false;                         // between 80 59 00 00 and 80 59 00 0F
    std::vector<Volume> newVolumes;                    // of a format that has not had its last one
    std::map<std::uint8_t, std::uint8_t> accessModes;  // the changes that are not permanent, by volume
    std::size_t commandCount = 0;
    // Where the journal goes on, if the command of that number asks for it.
    std::size_t journalOffset = 0;
    std::size_t journalCommand = 0;
};

class Card {
public:
    // A chip with nothing on it; see makeToken() for a usable token.
    explicit Card(Model cardModel) : model{std::move(cardModel)}, memory{model} {}

    // One exchange of the model's protocol: the answer's data, then its status word.
    Bytes transmit(ByteView apdu);

    void reset();

    // Forgets an open chain and an answer not yet fetched, as the card does when it refuses a command.
    void abortExchange();

    // For the command handlers; each refuses the command when there is no such file or right.
    File& currentDirectory();
    File& currentFile();
    void require(const AccessRules& rules, Access access);
    void requirePin(PinReference reference) const;
    void requireAnyPin() const;

    Model model;
    Memory memory;
    WorkingState state;

    // The commands that no correct module would have sent, each with the reason.
    std::vector<std::string> violations;

private:
    // The part of an answer that waits for GET RESPONSE, or for the command again with the right Le.
    struct PendingAnswer {
        Bytes fetchHeader;
        Response response;
    };

    Response exchange(ByteView apdu);
    Response execute(Command command);
    Response deliver(ByteView apdu, const Command& command, Response response);
    Response deliverPart(Bytes fetchHeader, Response response, std::size_t limit);
    bool satisfies(std::uint8_t condition, std::uint8_t reference);

    std::optional<Command> chain_;
    std::optional<PendingAnswer> pending_;
};

}  // namespace quorlet::sim
