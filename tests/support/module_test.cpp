/*
 * Puts a simulated token in a reader, brings the module to the fixture's starting point and judges
 * it by the commands it sent. SetUp goes through useToken, which calls the virtual start, so each
 * fixture adds its own steps. The matchers work on a copy of the service's log, and forEachCommand
 * repeats one call with a fault moved along its commands. TearDown finalises before it looks for
 * violations and open contexts.
 */
#include "support/module_test.h"

#include <algorithm>

namespace quorlet::test {
namespace {

using Log = std::vector<sim::Exchange>;

// Takes the exchange first and the pattern second, the order in which the range algorithms below
// pass them.
bool fits(const sim::Exchange& exchange, const std::string& pattern) {
    return sim::matches(exchange.command, pattern);
}

testing::AssertionResult verdict(bool holds, const Log& log) {
    testing::AssertionResult result{holds};
    result << "the module sent:";
    for (const auto& [command, answer] : log) result << "\n  " << toHex(command) << " -> " << toHex(answer);
    return result;
}

}  // namespace

void ModuleTest::SetUp() {
    service.clear();
    service.addReader();
    useToken(makeToken());
}

void ModuleTest::TearDown() {
    // Faults and the pause hook go first, so that neither interferes with finalising.
    service.clearFaults();
    duringPauses({});
    finalize();
    EXPECT_THAT(service.takeViolations(), testing::IsEmpty());
    EXPECT_EQ(service.openContexts(), 0U) << "PC/SC contexts outlived C_Finalize";
    service.clear();
}

void ModuleTest::useToken(std::string_view model, sim::Condition condition) {
    useToken(sim::makeToken(model, condition));
}

void ModuleTest::useToken(sim::Card token) {
    finalize();
    service.insertCard(std::move(token));
    start();
    // Drops the commands that start() caused, so a test counts its own.
    clearLog();
    takePauses();
}

void SessionTest::start() {
    initialize();
    openSession();
}

void UserTest::start() {
    SessionTest::start();
    login();
}

sim::Terminal ModuleTest::otherClient() {
    EXPECT_FALSE(service.isReserved()) << "the module holds the card, so another client would have to wait";
    return sim::Terminal{card()};
}

void ModuleTest::settle() {
    EXPECT_TRUE(service.awaitWatcher()) << "the module is not watching the readers";
}

std::vector<std::string> ModuleTest::commands() const {
    std::vector<std::string> result;
    for (const sim::Exchange& exchange : service.exchanges()) result.push_back(toHex(exchange.command));
    return result;
}

std::size_t ModuleTest::countSent(std::string_view pattern) const {
    const Log log = service.exchanges();
    return std::ranges::count_if(
        log, [&](const auto& exchange) { return sim::matches(exchange.command, pattern); });
}

testing::AssertionResult ModuleTest::sent(const Patterns& patterns) const {
    const Log log = service.exchanges();
    // Looks for one unbroken run. An empty list of patterns yields an empty match and so counts as
    // not sent.
    return verdict(!std::ranges::search(log, patterns, fits).empty(), log);
}

testing::AssertionResult ModuleTest::sentInOrder(const Patterns& patterns) const {
    const Log log = service.exchanges();
    auto next = patterns.begin();
    for (const sim::Exchange& exchange : log) {
        // Each command can satisfy one pattern at most. For patterns A, B the log A, C, B holds,
        // while B, A does not.
        if (next != patterns.end() && fits(exchange, *next)) ++next;
    }
    return verdict(next == patterns.end(), log);
}

testing::AssertionResult ModuleTest::sentExactly(const Patterns& patterns) const {
    const Log log = service.exchanges();
    return verdict(std::ranges::equal(log, patterns, fits), log);
}

void ModuleTest::forEachCommand(const Fault& fault, const Trial& trial) {
    // Copied because each round may alter the token, and the next must start from the same
    // content.
    const sim::Card original = card();
    const bool hadSession = session != CK_INVALID_HANDLE;
    // For a call of three commands, rounds 1 to 3 are hit and round 4 runs clean and returns. A
    // fatal failure in a round stops the loop.
    for (std::size_t n = 1; !HasFatalFailure(); ++n) {
        finalize();
        service.insertCard(original);
        card().reset();
        hadSession ? reconnect() : initialize();
        if (trial.prepare) trial.prepare();

        // Comes after the reconnect and prepare, so that `n` counts the commands of the call
        // alone.
        clearLog();
        service.injectAt(n, fault);
        const CK_RV rv = trial.call();
        const bool wasHit = service.faultsFired() != 0;
        service.clearFaults();
        if (!service.hasCard()) {
            // The module must notice the removal before the card returns, and the return before
            // the check runs.
            settle();
            service.reinsertCard();
            settle();
        }

        const auto sentCommands = commands();
        // `n` counts from 1 and the list from 0, so a fault at command 3 names entry 2.
        SCOPED_TRACE(wasHit ? "fault at command " + std::to_string(n) + ": " + sentCommands.at(n - 1)
                            : "no fault");
        trial.check(rv);
        EXPECT_THAT(service.takeViolations(), testing::IsEmpty());
        if (wasHit) continue;
        EXPECT_OK(rv);
        // An untouched first round means that no fault was ever tried.
        EXPECT_GT(n, 1U) << "the call sends no command";
        return;
    }
}

std::vector<std::string> modelNames(std::optional<sim::Ability> ability) {
    std::vector<std::string> names;
    for (const sim::Model& model : sim::models()) {
        // Without an ability, each model is listed.
        if (!ability || model.can(*ability)) names.push_back(model.name);
    }
    return names;
}

}  // namespace quorlet::test
