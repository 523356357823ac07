// The commands that a search of the token's objects costs. On a real token each takes milliseconds, so their
// number is the speed.
#include <cstdio>
#include <string>

#include "simulator/pcsc/service.h"
#include "support/client.h"

namespace {

using namespace quorlet;

// The instruction is the second byte of an ISO 7816 command, hence the index 1 in reportSearch.
constexpr std::uint8_t kReadBinary = 0xB0;

void reportSearch(const char* name, test::Client& client) {
    sim::Service& service = sim::Service::instance();
    // Without this the count would take in the commands that created the objects and those of the
    // search before.
    service.clearLog();
    const std::size_t found = client.find().size();
    std::size_t commands = 0;
    std::size_t reads = 0;
    for (const sim::Exchange& exchange : service.exchanges()) {
        ++commands;
        reads += exchange.command.at(1) == kReadBinary;
    }
    std::printf("%-8s search of %3zu objects: %3zu commands, %3zu of them READ BINARY\n", name, found,
                commands, reads);
}

}  // namespace

int main() {
    sim::Service& service = sim::Service::instance();
    service.addReader();
    service.insertCard(sim::makeToken());
    test::Client client;
    client.reconnect();
    client.login();

    // Kept outside the loop, so that each size builds on the objects already there: 25, then 25
    // more, then 50 more. Even numbers become private objects, odd ones public.
    int created = 0;
    for (const int objects : {25, 50, 100}) {
        for (; created < objects; ++created) {
            client.create({{CKA_CLASS, CKO_DATA},
                           {CKA_TOKEN, true},
                           {CKA_PRIVATE, created % 2 == 0},
                           {CKA_LABEL, std::to_string(created)},
                           {CKA_VALUE, test::countingBytes(100)}});
        }
        // Only the first search follows a reconnection directly. The second runs in the state that
        // the first has left.
        client.reconnect();
        reportSearch("cold", client);
        reportSearch("repeated", client);
    }
}
