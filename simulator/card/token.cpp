/*
 * Builds a formatted token by sending a new card the commands that a formatting program would. The
 * directory tree comes first, then the two global PINs with their default values, and for a ready
 * token the PIN changes and the label. The model decides which directories exist and how the label
 * is stored.
 */
#include "simulator/card/token.h"

#include "simulator/card/terminal.h"

namespace quorlet::sim {
namespace {

constexpr std::string_view kUserCreates = "43 0202 00000000 FF 00000000000000";
constexpr std::string_view kAnyoneCreates = "43 00FF 00000000 FF 00000000000000";

struct Directory {
    std::string_view parent;
    FileId id;
    std::string_view rules;
    bool needsCryptography = false;
    std::uint8_t sinceFirmware = 0;
};

// Parents stand before their children, because createTree selects the parent of each entry.
// Firmware 26, as in qvsc, gets 6006 and 6007 but not 6008.
constexpr Directory kTree[] = {
    {"", 0x6000, "5B FFFF 00FFFF00 FF 00000000000000", true},
    {"", 0x1000, kUserCreates},
    {"1000", 0x1000, "03 0202 00000000 00 00000000000000"},
    {"1000 1000", 0x6001, kUserCreates, true},
    {"1000 1000", 0x6002, kUserCreates, true},
    {"1000 1000", 0x6003, kUserCreates, true},
    {"1000 1000", 0x6004, kUserCreates, true},
    {"1000 1000", 0x6005, "43 0203 00000000 FF 00000000000000", true},
    {"1000 1000", 0x6006, "43 FF01 00000000 FF 00000000000000", false, 22},
    {"1000 1000", 0x6007, kUserCreates, false, 24},
    {"1000 1000", 0x6008, "43 FF00 00000000 FF 00000000000000", false, 27},
    {"1000", 0x1001, kUserCreates},
    {"1000 1001", 0x8001, kAnyoneCreates},
    {"1000 1001 8001", 0x8001, kAnyoneCreates},
    {"1000 1001", 0x8002, "43 01FF 00000000 FF 00000000000000"},
    {"1000 1001", 0x1001, "43 02FF 00000000 FF 00000000000000"},
    {"1000", 0x1002, kUserCreates},
    {"1000", 0x1003, kUserCreates},
    {"1000", 0x1004, kUserCreates},
    {"1000 1002", 0xFFF0, "43 03FF 00000000 FF 00000000000000", true},
    {"1000 1002 FFF0", 0x0013, "43 03FF 00000000 03 00000000000000", true},
};

void createTree(Terminal& terminal, const Model& model) {
    terminal.createDirectory(kMasterFile, "47 020201 000000 FF 00000000000000");
    for (const Directory& directory : kTree) {
        if (directory.needsCryptography && !model.can(Ability::Cryptography)) continue;
        if (model.firmware() < directory.sinceFirmware) continue;
        // Each new directory becomes current, so the parent is selected anew every time. Paths
        // start below the master file, which therefore needs its own command.
        if (directory.parent.empty()) {
            terminal.run("00 A4 00 04 02 3F00");
        } else {
            terminal.select(directory.parent);
        }
        terminal.createDirectory(directory.id, directory.rules);
    }
}

void createPin(Card& card, PinReference reference, std::string_view rules) {
    const Bytes proprietary{
        static_cast<std::uint8_t>(ObjectKind::Pin), kMinPinLength, 0, kPinTries << 4 | kPinTries, 0, 0};
    Terminal{card}.createObject(reference, kUserPin.size(), toHex(proprietary), rules);
    // The object was created without a value, and triesLeft counts such a PIN as blocked. This
    // gives it its content, straight in the card's memory and not by a command.
    restoreDefaultPin(card, card.currentFile());
}

void writeLabel(Terminal& terminal, const Model& model) {
    const Bytes label = ascii(kLabel);
    if (model.can(Ability::LabelObject)) {
        terminal.run("00 DA 01 50", join({bigEndian(label.size(), 1), label}));
        return;
    }
    const Bytes header = hex(model.can(Ability::Cryptography) ? "544E 03 000000" : "544E 02 000000");
    terminal.select("1000 1000");
    // The label's length is stored low byte first: 5 characters give 05 00.
    terminal.createFile(0x1000, join({header, reversed(bigEndian(label.size(), 2)), label}),
                        "43 0002 00000000 02 00000000000000");
}

}  // namespace

Card makeToken(const Model& model, Condition condition) {
    Card card{model};
    Terminal terminal{card};
    createTree(terminal, model);
    createPin(card, kSoReference, "43 FF01 00000000 FF 00000000000000");
    createPin(card, kUserReference, "43 0103 00000000 FF 00000000000000");
    // The values equal the built-in defaults, but here they arrive by a change command, as from an
    // owner. Other conditions get no label.
    if (condition == Condition::Ready) {
        terminal.changePin(kSoReference, kSoPin);
        terminal.changePin(kUserReference, kUserPin);
        writeLabel(terminal, model);
    }
    // Everything above was written without a verify, which works only while the format is open and
    // no access rule applies. New steps that need this belong before this line.
    terminal.run("80 84 4E 19");
    card.reset();
    return card;
}

Card makeToken(std::string_view modelName, Condition condition) {
    return makeToken(model(modelName), condition);
}

}  // namespace quorlet::sim
