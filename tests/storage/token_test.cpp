// The storage on a simulated card without a slot, so that a test says directly who is authenticated.
#include "storage/token.h"
#include "storage/storagers/internal_storagers.h"

#include <gmock/gmock.h>
#include <quorlet/pkcs11_vendor.h>

#include "core/process_random.h"
#include "objects/code_of.h"
#include "simulator/card/terminal.h"
#include "simulator/card/token.h"
#include "support/hex.h"
#include "transport/card_channel.h"

namespace quorlet::test {
namespace {

constexpr std::uint8_t kAuthenticator = 4;

// Plays both the host and the card reader: channel() hands out this same object, so each command
// sent through it ends in transmit() and reaches the simulated card. The card is a public member,
// so that tests can look at it and change it behind the storage's back.
class SimulatedHost final : public TokenHost, private CardChannel {
public:
    SimulatedHost() {
        // Both references count as verified from the start, so a test that needs a missing
        // authentication has to take it away.
        card.state.verified = {sim::kUserReference, kAuthenticator};
        features_.trustedStorage = true;
    }

    CardChannel& channel() override { return *this; }
    DeviceFeatures& features() override { return features_; }
    std::uint8_t maxPinLength() const override { return 32; }
    const DeviceFeatures& features() const override { return features_; }
    const SlotProfile& profile() const override { return profile_; }
    std::optional<CK_FLAGS> mechanismFlags(CK_MECHANISM_TYPE) const override { return std::nullopt; }
    bool hasCryptography() const override { return true; }
    bool isUserLoggedIn() const override { return true; }
    bool isSoLoggedIn() const override { return false; }
    // Reads the very set that the simulated card keeps, so the host's answer and the card's cannot
    // drift apart. The set holds single bytes, hence lowByte().
    bool isAuthenticated(std::uint16_t id) const override {
        return card.state.verified.contains(lowByte(id));
    }
    // Only notes what was presented and agrees to it. The card's verified set stays as it was, so
    // a test must insert into that set itself to authenticate again.
    bool authenticate(std::uint16_t, ByteView reference) override {
        presented = toBytes(reference);
        return true;
    }
    void forgetAuthentication(std::uint16_t id) override { card.state.verified.erase(lowByte(id)); }
    void throwIfDeviceRemoved(std::uint32_t) override {}

    sim::Card card = sim::makeToken();
    // Compared as text with the output of toHex(). "none" holds letters that are not hex digits,
    // so it matches no command.
    std::string refusedCommand = "none";  // the start of the next one that fails
    Bytes presented;

private:
    Response transmit(ByteView command) override {
        if (toHex(command).starts_with(refusedCommand)) {
            // Reset before answering, so just one command is refused and whatever the storage
            // sends next to undo its work goes through. The refused command never reaches the
            // card, which therefore stays unchanged by it.
            refusedCommand = "none";
            return {0x6581};
        }
        const sim::Response answer = sim::Terminal{card}.send(command);
        // Success is status 0 on this side of the channel, while other statuses pass through as
        // the card gave them.
        return {answer.status == 0x9000 ? 0U : answer.status, toBytes(answer.data)};
    }

    DeviceFeatures features_;
    SlotProfile profile_;
};

class TokenStorage : public testing::Test {
protected:
    // Runs after the members are built, so `token` is constructed before the random source exists.
    // The destructor mirrors this: the source is gone before `token` is destroyed.
    TokenStorage() { createProcessRandom(); }
    ~TokenStorage() override {
        destroyProcessRandom();
        // Applies to each test of the fixture: whatever the simulator recorded as a violation
        // fails the test, even when the storage returned the expected codes.
        EXPECT_THAT(host.card.violations, testing::IsEmpty());
    }

    // Errors arrive as exceptions here, so tests of a refused creation wrap the call in codeOf()
    // or EXPECT_THROW.
    std::unique_ptr<Storager> createGuarded(std::string_view value, const BaseTemplate& more = {}) {
        BaseTemplate object{Attribute<CKA_CLASS>::make(CKO_DATA), Attribute<CKA_TOKEN>::make(true),
                            Attribute<CKA_VALUE>::make(asBytes(value)),
                            Attribute<CKA_VENDOR_AUTHENTICATOR_ID>::make(kAuthenticator)};
        object.Merge(more);
        return token.makeTokenStorager(FullTemplate{object});
    }

    // An empty string stands for a withheld value as well as for an attribute that was never set;
    // the tests below rely on both.
    static std::string textOf(Storager& storager, CK_ATTRIBUTE_TYPE type = CKA_VALUE) {
        return std::string{asText(storager.load(true).bytesOf(type))};
    }

    // Loads the whole object, merges the changes and saves it all back. Only the save is turned
    // into a code: an exception while loading escapes and fails the test.
    static CK_RV change(Storager& storager, const BaseTemplate& changes) {
        FullTemplate object = storager.load(true);
        object.Merge(changes);
        return codeOf([&] { storager.save(object); });
    }

    // A live reference into the card's file tree, so files that a test adds here appear on the
    // card without the storage knowing.
    std::list<sim::File>& publicValueFiles() {
        return host.card.memory.find({0x3F00, 0x1000, 0x1001, 0x8001, 0x6009})->children;
    }

    sim::File& addSharedDirectory() {
        // The children are a std::list, so the returned reference stays good while further files
        // are added.
        return host.card.memory.find({0x3F00, 0x1000})
            ->children.emplace_back(sim::File{.id = 0x1F01, .type = sim::FileType::Directory});
    }

    SimulatedHost host;
    Token token{host};
};

TEST_F(TokenStorage, AGuardedValueStaysGuardedAndIsNeverServedFromACache) {
    const auto object = createGuarded("secret");
    ASSERT_EQ(change(*object, {Attribute<CKA_LABEL>::make(asBytes("relabelled"))}), CKR_OK);
    EXPECT_EQ(textOf(*object), "secret");
    EXPECT_EQ(toHex(publicValueFiles().front().rules), "43 04 04 00 00 00 00 04 04 04 00 00 00 00 04");

    // The value has been read by now, so a copy kept in a cache would show in the next line.
    host.forgetAuthentication(kAuthenticator);
    EXPECT_EQ(textOf(*object), "");
    // Even an empty change saves the whole object, and this one was loaded without its value. The
    // save has to be refused, or it could replace the secret with nothing.
    EXPECT_EQ(change(*object, {}), CKR_TEMPLATE_INCONSISTENT);

    // The same storager must now find the old value, which shows that the refused save did no
    // harm.
    host.card.state.verified.insert(kAuthenticator);
    EXPECT_EQ(textOf(*object), "secret");
    object->remove();
    EXPECT_THAT(publicValueFiles(), testing::IsEmpty());
}

TEST_F(TokenStorage, APrivateSharedObjectFindsItsGuardedValue) {
    addSharedDirectory();
    const auto object = createGuarded("secret", {Attribute<CKA_PRIVATE>::make(true),
                                                 Attribute<CKA_VENDOR_SHARED_BY_PIN_PAIRS>::make(true)});
    EXPECT_EQ(textOf(*object), "secret");
}

TEST_F(TokenStorage, ASharedRsaKeyGetsTheRecordVersionOfItsDirectory) {
    sim::File& shared = addSharedDirectory();
    const FullTemplate key{{Attribute<CKA_CLASS>::make(CKO_PUBLIC_KEY), Attribute<CKA_TOKEN>::make(true),
                            Attribute<CKA_KEY_TYPE>::make(CKK_RSA),
                            Attribute<CKA_VENDOR_SHARED_BY_PIN_PAIRS>::make(true)}};
    // The returned storager is dropped at once; the file it created stays on the card and is
    // checked next.
    token.makeTokenStorager(key, 7);
    EXPECT_EQ(toHex(shared.children.front().content), "50 6B 01 00 00 00 44 20 07 00");
}

TEST_F(TokenStorage, AGuardedValueThatNoFileCanHoldIsRefusedBeforeAnyWrite) {
    const auto object = createGuarded("old");
    const std::string tooLong(33014, 'x');
    // Taken after the first object is written, so that the one comparison at the end covers both
    // refusals, the change and the creation.
    const auto counter = host.card.memory.changeCounter;
    EXPECT_EQ(change(*object, {Attribute<CKA_VALUE>::make(asBytes(tooLong))}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(codeOf([&] { createGuarded(tooLong); }), CKR_DEVICE_MEMORY);
    EXPECT_EQ(host.card.memory.changeCounter, counter);
}

TEST_F(TokenStorage, NoObjectReachesTheValueFileOfAnother) {
    const auto first = createGuarded("first");
    const sim::FileId taken = publicValueFiles().front().id;
    // Leaves exactly one id free, the one after `taken`, wrapping from 0xFF to 1 and skipping 0:
    // with 5 taken, 6 stays free; with 0xFF taken, 0xFF % 0xFF + 1 gives 1.
    for (sim::FileId id = 1; id <= 0xFF; ++id) {
        if (id != taken && id != taken % 0xFF + 1) publicValueFiles().push_back({.id = id});
    }
    const BaseTemplate namingIt{Attribute<CKA_VENDOR_COMPANION_FILE_ID>::make(taken)};
    // Naming the occupied file does not make the creation fail, but the value must land in the
    // free file. Naming it in a later change is refused outright.
    const auto second = createGuarded("second", namingIt);
    EXPECT_EQ(change(*second, namingIt), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(textOf(*first), "first");
    EXPECT_EQ(textOf(*second), "second");
    // Relies on `second` having used up the last free id.
    EXPECT_THROW(createGuarded("third"), TokenMemoryException);
}

TEST_F(TokenStorage, ARecordAndItsGuardedValueChangeTogetherOrNotAtAll) {
    const auto object = createGuarded("old");
    // Should the storage stop sending a command that starts like this, nothing would be refused
    // and the expected code below would not come, so the test cannot pass by accident.
    host.refusedCommand = "00 D6 00 00 0C 50 4F 01 00 00 00 04";
    EXPECT_EQ(change(*object, {Attribute<CKA_LABEL>::make(asBytes("new")),
                               Attribute<CKA_VALUE>::make(asBytes("new"))}),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(textOf(*object), "old");
    // The object was created without a label, so empty is its old state.
    EXPECT_EQ(textOf(*object, CKA_LABEL), "");

    host.refusedCommand = "00 D6 00 08 04";
    EXPECT_EQ(codeOf([&] { createGuarded("unlisted"); }), CKR_FUNCTION_FAILED);
    // The one file left belongs to the first object; the failed creation must leave none behind.
    EXPECT_EQ(publicValueFiles().size(), 1U);
}

// Where its directory no longer lists an object, its destruction leaves the directory as it is: a file
// written back for nothing would be refused by a full token after the object had gone.
TEST_F(TokenStorage, AnObjectThatNoDirectoryListsIsDestroyedWithoutADirectoryWrite) {
    const auto object = token.makeTokenStorager(
        FullTemplate{{Attribute<CKA_CLASS>::make(CKO_DATA), Attribute<CKA_TOKEN>::make(true)}});
    std::list<sim::File>& publicFiles = host.card.memory.find({0x3F00, 0x1000, 0x1001, 0x8001})->children;
    publicFiles.remove_if([](const sim::File& file) { return file.id == 0x8000; });
    host.card.memory.leaveFree(0);
    // The file was removed directly on the card, so a cached copy could still list the object.
    token.invalidateCaches();
    EXPECT_EQ(codeOf([&] { object->remove(); }), CKR_OK);
    // With only directories left, the object's own file is gone too.
    EXPECT_THAT(publicFiles, testing::Each(testing::Property(&sim::File::isDirectory, true)));
}

TEST_F(TokenStorage, AnAreaWriteKeepsOtherRecordsCachedButNotTheKeyList) {
    StorageAreas& areas = token.areas();
    constexpr StorageArea kArea = StorageArea::Data;
    int reads = 0;
    // The readers run only when a cache has no entry, and count in separate digits: a record read
    // adds 1, a key list read adds 10.
    const auto touchCaches = [&](RecordKey key) {
        areas.records(kArea).load(key, [&] { return reads += 1, Bytes{}; });
        areas.keyList(kArea).load(kArea, [&] { return reads += 10, std::vector<RecordKey>{}; });
    };
    const RecordKey key = *areas.WriteAreaRecord(kArea, asBytes("one"));
    touchCaches(key);
    // The write is an argument of the delete, so it happens first. The pair changes the area twice
    // but leaves the record under `key` alone.
    areas.DeleteAreaRecord(kArea, *areas.WriteAreaRecord(kArea, asBytes("two"), {.parent = 2}));
    touchCaches(key);
    // One record read and two list reads: 1 + 2 * 10. The second round found the record still
    // cached.
    EXPECT_EQ(reads, 21);

    // Raised on the card itself, as a write from elsewhere would do. Afterwards both caches must
    // read again, which brings 21 to 32.
    ++host.card.memory.areas.at(0x20).changeCounter;
    token.invalidateCaches();
    touchCaches(key);
    EXPECT_EQ(reads, 32);
    EXPECT_EQ(codeOf([&] { areas.DeleteAreaRecord(kArea, key + 1); }), CKR_DEVICE_ERROR);
    EXPECT_THROW(areas.DeleteAreaRecord(StorageArea::Application, key), StorageException);
}

TEST_F(TokenStorage, AnAuthenticatorTakesAsManyRecordsAsItsFileHolds) {
    // Room for two records of 2151 bytes, the limits that the cases below step over or just meet.
    sim::Terminal{host.card}.createObject(kAuthenticator, 2 * 2151, "09 00 00 33 00 00",
                                          sim::Terminal::kOpenRules);
    Bytes record = hex<Bytes>("46 4D 52 00 30 33 30 00 00 00 00 7C 00 01");
    record.resize(124);
    // Builds a new storager for each attempt, so none carries anything over from a refused one.
    const auto write = [&](const std::vector<Bytes>& records) {
        const FullTemplate object{{Attribute<CKA_CLASS>::make(CKO_VENDOR_AUTHENTICATOR),
                                   Attribute<CKA_VENDOR_AUTHENTICATOR_RECORDS>::make(records)}};
        return codeOf([&] { AuthenticatorStorager{token, kAuthenticator}.save(object); });
    };
    for (const auto& refused :
         std::vector<std::vector<Bytes>>{{}, {record, record, record}, {Bytes(123)}, {record, Bytes(2152)}}) {
        EXPECT_EQ(write(refused), CKR_TEMPLATE_INCONSISTENT);
    }
    EXPECT_EQ(write({record, Bytes(2151)}), CKR_OK);
    // authenticate() stored this, so the save presented the first of the two records as the
    // reference.
    EXPECT_EQ(host.presented, record);
}

}  // namespace
}  // namespace quorlet::test
