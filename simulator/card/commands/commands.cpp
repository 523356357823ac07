/*
 * Finds the handler row for a command by scanning the tables that the command groups contribute.
 * The row that fits with the most parameters named wins, and the model's abilities are checked on
 * that row alone.
 */
#include "simulator/card/commands/commands.h"

namespace quorlet::sim {
namespace {

constexpr CommandTable (*kTables[])() = {
    dataObjectCommands,           //
    deviceCommands,               //
    driveCommands,                //
    fileCommands,                 //
    formatCommands,               //
    keyGenerationCommands,        //
    managementCommands,           //
    pinCommands,                  //
    referenceDataCommands,        //
    securityEnvironmentCommands,  //
    securityOperationCommands,    //
    storageCommands,              //
};

bool fits(const CommandRow& row, const Command& command) {
    return row.cla == command.cla && row.ins == command.ins && row.p1.value_or(command.p1) == command.p1 &&
           row.p2.value_or(command.p2) == command.p2;
}

// Pairs compare P1 first, so a row naming P1 alone (true, false) beats one naming P2 alone (false,
// true).
auto precision(const CommandRow& row) {
    return std::pair{row.p1.has_value(), row.p2.has_value()};
}

}  // namespace

const CommandRow& findCommand(const Model& model, const Command& command) {
    const CommandRow* best = nullptr;
    for (const auto table : kTables) {
        for (const CommandRow& row : table()) {
            if (fits(row, command) && (best == nullptr || precision(row) > precision(*best))) best = &row;
        }
    }
    if (best == nullptr) reject(sw::kUnknownInstruction, "no token knows this command");
    // This comes after the choice, so a model that lacks the ability refuses the command instead
    // of falling back to a broader row.
    if (best->needs && !model.can(*best->needs)) refuse(sw::kUnknownInstruction);
    return *best;
}

}  // namespace quorlet::sim
