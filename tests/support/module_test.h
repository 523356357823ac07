// The fixtures of the module tests: the built module on the stand-in PC/SC library, with a simulated token.
//
//     ModuleTest    a reader with a ready token; the module is not initialised
//     SessionTest   the same, initialised, with a read/write session
//     UserTest      the same, with the user logged in
//     OnEveryModel<UserTest>  any of them once for each model, with QUORLET_ON_EVERY_MODEL(Suite)
//
// A fixture is a Client (p11->C_Sign(session, ...), create(), find(), login(), reconnect() ...). The test
// fails if the simulator flagged a violation, or if the module still holds a PC/SC handle once it is
// finalised.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "simulator/card/terminal.h"
#include "simulator/pcsc/service.h"
#include "support/client.h"
#include "support/hex.h"
#include "support/pauses.h"

#define EXPECT_OK(call) EXPECT_EQ(call, CKR_OK)
#define ASSERT_OK(call) ASSERT_EQ(call, CKR_OK)

namespace quorlet::test {

using sim::Fault;

// Commands in hex, where "??" is any byte and a closing "*" any rest: {"00 20 00 02 *", "80 40 00 ?? 00"}.
using Patterns = std::vector<std::string>;

class ModuleTest : public testing::Test, public Client {
public:
    // Finalises the module, swaps the token for a new one and brings the fixture back to its starting point.
    void useToken(std::string_view model, sim::Condition condition = sim::Condition::Ready);
    void useToken(sim::Card token);

    // For looking into the token and for changing it behind the module's back.
    sim::Card& card() { return service.card(); }
    // A copy of all files and objects on the token; two compare equal when nothing was lost or left behind.
    sim::File files() { return card().memory.roots; }
    // Another program at the reader. Asking for it fails the test while the module holds the card.
    sim::Terminal otherClient();

    // Waits until the module's monitoring thread has dealt with every reader and card event so far. Call it
    // before an event too: pcsc-lite does not report a new reader to a client that is not waiting yet.
    void settle();

    // The commands since the test's body began, or since clearLog().
    void clearLog() { service.clearLog(); }
    std::vector<std::string> commands() const;
    std::size_t countSent(std::string_view pattern) const;
    // EXPECT_TRUE(sent({...})): these commands were sent one right after the other; a failure shows the log.
    testing::AssertionResult sent(const Patterns& patterns) const;
    // In this order, with any others between them.
    testing::AssertionResult sentInOrder(const Patterns& patterns) const;
    // These and no others.
    testing::AssertionResult sentExactly(const Patterns& patterns) const;

    // One round of forEachCommand().
    struct Trial {
        // Optional; runs before the fault is set, to look up handles and the like.
        std::function<void()> prepare = {};
        std::function<CK_RV()> call;
        // Gets the call's result. A pulled card is back in, the log holds the call's commands, and the module
        // is as the call left it: reconnect() to see what the token really holds.
        std::function<void(CK_RV)> check;
    };

    // Runs the trial with `fault` on its first command, then on its second, and so on until it gets through
    // untouched, which must give CKR_OK and is checked too. Each round starts from the token as it is now,
    // after a reconnect() if a session is open now.
    void forEachCommand(const Fault& fault, const Trial& trial);

    sim::Service& service = sim::Service::instance();

protected:
    void SetUp() override;
    void TearDown() override;

    virtual sim::Card makeToken() const { return sim::makeToken(); }
    // Brings the module, with a token in the reader, to where the tests start.
    virtual void start() {}
};

class SessionTest : public ModuleTest {
protected:
    void start() override;
};

class UserTest : public SessionTest {
protected:
    void start() override;
};

// The parameter is the model's name.
template <typename Fixture>
class OnEveryModel : public Fixture, public testing::WithParamInterface<std::string> {
protected:
    sim::Card makeToken() const override { return sim::makeToken(GetParam()); }
};

// The names of the models, or of those with an ability.
std::vector<std::string> modelNames(std::optional<sim::Ability> ability = {});

// Instantiates the TEST_Ps of an OnEveryModel suite; a sim::Ability may follow the suite's name.
#define QUORLET_ON_EVERY_MODEL(suite, ...)                                                               \
    INSTANTIATE_TEST_SUITE_P(Models, suite, testing::ValuesIn(::quorlet::test::modelNames(__VA_ARGS__)), \
                             [](const auto& model) { return model.param; })

}  // namespace quorlet::test
