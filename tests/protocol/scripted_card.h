// A card that expects literal commands in a fixed order and gives literal answers.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/hex.h"
#include "transport/card_channel.h"

namespace quorlet::test {

// Like hex(), with "AB*300" for 300 times the byte AB.
inline Bytes repeatedHex(const std::string& text) {
    Bytes bytes;
    std::istringstream words{text};
    for (std::string word; words >> word;) {
        const size_t star = word.find('*');
        const int count = star == word.npos ? 1 : std::stoi(word.substr(star + 1));
        for (int i = 0; i < count; ++i) append(bytes, hex(word.substr(0, star)));
    }
    return bytes;
}

struct ScriptedExchange {
    std::string command;
    std::string answer = "9000";  // with its status word
};

// Each transmit takes the next entry of the script, and the destructor checks that none is left,
// so a test fails on a missing command as well as on a wrong one.
class ScriptedCard : public CardChannel {
public:
    explicit ScriptedCard(std::vector<ScriptedExchange> script) : script_{std::move(script)} {}
    ~ScriptedCard() override { EXPECT_EQ(next_, script_.size()) << "commands sent"; }

    Response transmit(ByteView command) override {
        // With the script used up there is no entry to read, so the card reports a failure and
        // answers 6F00.
        if (next_ == script_.size()) {
            ADD_FAILURE() << "unexpected command " << toHex(command);
            return {.status = 0x6F00};
        }
        const ScriptedExchange& exchange = script_[next_++];
        // next_ has already moved on, so the message counts commands from 1.
        EXPECT_EQ(toHex(command), toHex(repeatedHex(exchange.command))) << "command " << next_;

        Bytes data = repeatedHex(exchange.answer);
        // An answer needs at least two bytes: "6A82" gives the word 0x6A82 and, after the resize,
        // no data.
        const uint32_t word = data.end()[-2] << 8 | data.back();
        data.resize(data.size() - 2);
        // The success word 9000 is handed on as 0, other words unchanged.
        return {word == 0x9000 ? 0 : word, data};
    }

private:
    std::vector<ScriptedExchange> script_;
    size_t next_ = 0;
};

}  // namespace quorlet::test
