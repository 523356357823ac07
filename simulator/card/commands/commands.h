// The card's command set: each file of this folder contributes a table of rows.
#pragma once

#include "simulator/card/card.h"

namespace quorlet::sim {

enum class Input {
    None,      // no data
    Single,    // data in one command
    Gathered,  // may be chained; the handler runs once, on the data of all pieces
    Raw,       // may be chained; the handler runs for each piece and reads `more` and `continued`
};

constexpr std::uint8_t kIso = 0x00;
constexpr std::uint8_t kVendor = 0x80;
constexpr std::nullopt_t kAny = std::nullopt;

// A handler ends a command that fails with refuse() or reject(). It gives its whole answer, however long:
// cutting that to Le and to the protocol is the card's business.
struct CommandRow {
    std::uint8_t cla;
    std::uint8_t ins;
    std::optional<std::uint8_t> p1;
    std::optional<std::uint8_t> p2;
    Input input;
    Response (*handler)(Card&, const Command&);
    std::optional<Ability> needs = {};  // a model without it does not know the command
};

using CommandTable = std::span<const CommandRow>;

CommandTable dataObjectCommands();
CommandTable deviceCommands();
CommandTable driveCommands();
CommandTable fileCommands();
CommandTable formatCommands();
CommandTable keyGenerationCommands();
CommandTable managementCommands();
CommandTable pinCommands();
CommandTable referenceDataCommands();
CommandTable securityEnvironmentCommands();
CommandTable securityOperationCommands();
CommandTable storageCommands();

// The row for a command; one that names P1 wins over one that names only P2, and that over one that names
// neither.
const CommandRow& findCommand(const Model& model, const Command& command);

}  // namespace quorlet::sim
