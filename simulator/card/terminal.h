// Talks to a card directly, as another program at the same reader would.
#pragma once

#include "simulator/card/card.h"

namespace quorlet::sim {

class Terminal {
public:
    explicit Terminal(Card& card) : card_{card} {}

    // Sends a command as it is written for T=1 and gathers its whole answer on either protocol.
    Response send(ByteView apdu);
    Response send(std::string_view apdu) { return send(hex(apdu)); }

    // The same for a command that has to succeed: throws std::runtime_error unless it does.
    Bytes run(std::string_view apdu);
    // `header` is four bytes; Lc comes from the data.
    Bytes run(std::string_view header, ByteView data);

    // These throw likewise. Paths ("1000 1001") start below the master file; `rules` are the 15 bytes of
    // tag 86.
    void verify(PinReference reference, std::string_view pin);
    void changePin(PinReference reference, std::string_view pin);
    void dropRights();
    void select(std::string_view path);
    Bytes readFile(std::string_view path);

    // Each creates in the current directory and makes the new file current.
    void createDirectory(FileId id, std::string_view rules = kOpenRules);
    void createFile(FileId id, ByteView content, std::string_view rules = kOpenRules);
    // Creates a key-type object and, unless it is empty, writes `value` to it under `tag`.
    void createObject(FileId id, std::size_t size, std::string_view proprietary, std::string_view rules,
                      ByteView value = {}, std::uint8_t tag = 0xA5);

    static constexpr std::string_view kOpenRules = "00 00000000000000 00000000000000";

private:
    Bytes run(ByteView apdu);
    void create(FileId id, FileType type, std::size_t size, std::string_view proprietary,
                std::string_view rules);
    void writeValue(std::uint8_t p2, std::uint8_t tag, ByteView value);

    Card& card_;
};

}  // namespace quorlet::sim
