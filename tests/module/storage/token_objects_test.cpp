/*
 * Checks how token objects are stored, by comparing what the module reports with the commands it
 * sends and with the files on a simulated card. The first tests follow objects through creation,
 * change and destruction, with a reconnect wherever the answer has to come from the card. The next
 * ones plant, damage or remove files directly, or limit the free memory, to see how errors are
 * contained. The last group is about caches: a second module or a direct edit changes the card,
 * and the first module must notice, with or without a change counter on the token.
 */
#include "module/storage/stored_files.h"

namespace quorlet::test {
namespace {

using namespace stored;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

using StoredObjectsOnEveryModel = OnEveryModel<UserTest>;
QUORLET_ON_EVERY_MODEL(StoredObjectsOnEveryModel);

TEST_P(StoredObjectsOnEveryModel, AreCreatedChangedReloadedAndDestroyed) {
    // At 700 bytes the value exceeds the 255 data bytes of a short command, so it takes several to
    // write.
    const Attributes data = dataObject("first", countingBytes(700))
                                .with({{CKA_APPLICATION, "app"}, {CKA_OBJECT_ID, hex("06 01 2A")}});
    const Attributes cert = certificate("first").with({{CKA_ID, "id"}, {CKA_CERTIFICATE_CATEGORY, 2}});
    const Attributes isPrivate{{CKA_PRIVATE, true}};
    for (const Attributes& object : {data, data.with(isPrivate), cert, cert.with(isPrivate)}) {
        create(object);
        reconnect();
        set(findOne(object), {{CKA_LABEL, "a second, longer label"}});
        reconnect();
        destroy(findOne(object.with({{CKA_LABEL, "a second, longer label"}})));
        reconnect();
        EXPECT_THAT(find(), IsEmpty());
    }
    EXPECT_THAT(recordsIn(kGeneral), IsEmpty());
    EXPECT_THAT(recordsIn(kPublic), IsEmpty());
}

using StoredObjects = UserTest;

TEST_F(StoredObjects, APrivateOneIsWrittenUnderTheUsersPinAndThenListed) {
    create(dataObject("ab", hex("01 02 03")).with({{CKA_PRIVATE, true}}));
    // The record is written before the list that names it, so a break in between leaves an
    // unlisted record rather than an entry without a record. Its size 00 11 is 17 bytes: 6 to
    // open, 3 + 2 for the label "ab" and 3 + 3 for the value.
    EXPECT_TRUE(sentInOrder({
        "00 A4 08 04 04 10 00 10 01",
        "00 E0 00 00 23 62 21 82 02 01 00 80 02 00 11 83 02 40 ?? 85 02 00 00 86 0F 43 02 02 00 00 00 00 02 "
        "00 00 00 00 00 00 00",
        "00 D6 00 00 11 50 4F 01 00 00 00 03 02 00 61 62 04 03 00 01 02 03",
        "00 E0 00 00 23 62 21 82 02 01 00 80 02 01 00 83 02 80 00 85 02 00 00 86 0F 43 00 02 00 00 00 00 02 "
        "00 00 00 00 00 00 00",
        "00 D6 00 00 FF 52 50 01 00 00 01 ?? 40 00 00 *",
    }));
    logout();
    EXPECT_THAT(find(), IsEmpty());
    EXPECT_THAT(find({{CKA_CLASS, CKO_DATA}}), IsEmpty());
}

TEST_F(StoredObjects, ACreationReadsTheDirectoriesOfEveryKindBeforeItWrites) {
    // Drops what the module has cached, so that the directory reads appear in the log.
    reconnect();
    clearLog();
    create(dataObject("d"));
    EXPECT_TRUE(sentInOrder({
        "00 A4 08 04 06 10 00 10 01 80 00 00",
        "00 A4 08 04 08 10 00 10 01 80 01 80 00 00",
        "00 A4 08 04 08 10 00 10 01 80 02 80 00 00",
        "00 A4 08 04 08 10 00 10 01 10 01 FF FE 00",
        "00 A4 08 04 0A 10 00 10 01 80 01 80 01 FF FE 00",
        "00 A4 08 04 0A 10 00 10 01 80 02 80 02 FF FE 00",
        "00 A4 08 04 06 10 00 1F 01 80 00 00",
        "00 A4 08 04 08 10 00 1F 01 80 01 80 00 00",
        "00 A4 08 04 08 10 00 1F 01 80 02 80 00 00",
        "00 A4 08 04 08 10 00 10 00 60 05 80 00 00",
        "00 A4 08 04 06 10 00 10 00 80 00 00",
        "00 A4 08 04 0A 10 00 10 01 80 01 60 09 80 00 00",
        "00 A4 08 04 08 10 00 10 01 60 09 80 00 00",
        "00 E0 *",
    }));
}

TEST_F(StoredObjects, ACertificateShowsTheFieldsOfItsValueAfterAReload) {
    create(certificate("c"));
    reconnect();
    // The template gave none of these fields: they are taken from the DER value. The search shows
    // that they can be matched as well as read.
    const auto found = findOne({{CKA_SERIAL_NUMBER, hex("02 01 05")}});
    EXPECT_EQ(attribute(found, CKA_SUBJECT), hex("30 0C 31 0A 30 08 06 03 55 04 03 0C 01 41"));
    EXPECT_EQ(attribute(found, CKA_END_DATE), "20270105");
}

TEST_F(StoredObjects, TrustCountsOnlyInTheOfficersDirectory) {
    putFile(kPublic, kDirectoryFile, hex("52 50 01 00 00 01 01 03 00 00"));
    // Lists a certificate labelled "F" in the public directory. Whatever its record holds, it must
    // be reported as not trusted, because it lies outside kTrusted.
    putFile(kPublic, 0x0301, hex("43 74 01 00 00 00 00 00 00 00 00 00 01 00 46 0F 00 01 00 01"));
    logout();
    login(CKU_SO);
    const Attributes trusted = certificate("root").with({{CKA_TRUSTED, true}, {CKA_MODIFIABLE, false}});
    EXPECT_EQ(tryCreate(trusted.with({{CKA_MODIFIABLE, true}})), CKR_TEMPLATE_INCONSISTENT);
    create(trusted);
    logout();

    reconnect();
    EXPECT_EQ(attribute(findOne({{CKA_TRUSTED, true}}), CKA_LABEL), "root");
    EXPECT_EQ(attribute(findOne({{CKA_LABEL, "F"}}), CKA_TRUSTED), false);
    EXPECT_EQ(recordsIn(kTrusted).at(0) >> 8, 0x23);
}

TEST_F(StoredObjects, WhatDoesNotFitIsRefusedBeforeAnythingIsLost) {
    // A record takes 6 bytes to open and 3 before each entry, so with the label "L" it is 6 + 3 +
    // 1 + 3 = 13 bytes longer than the value. This one has exactly 0x80FE bytes, and the label
    // "LL" makes it one too long.
    const Blob largest = countingBytes(0x80FE - 13);
    const auto object = create(dataObject("L", largest));
    const auto before = files();
    EXPECT_EQ(trySet(object, {{CKA_LABEL, "LL"}}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(tryCreate(dataObject("LL", largest)), CKR_DEVICE_MEMORY);
    EXPECT_EQ(files(), before);
    reconnect();
    set(findOne({{CKA_VALUE, largest}}), {{CKA_VALUE, "12345"}});

    // The record now has 13 + 5 = 18 bytes. As its space is freed by the replacement, 18 + 10 = 28
    // bytes are available: a value of 16 needs 29 and is refused, one of 15 needs 28 and just
    // fits.
    memory().leaveFree(10);
    EXPECT_EQ(tryCreate(dataObject("new")), CKR_DEVICE_MEMORY);
    clearLog();
    EXPECT_EQ(trySet(findOne({}), {{CKA_VALUE, countingBytes(16)}}), CKR_DEVICE_MEMORY);
    // The refusal must come before the old record is deleted, or the object would be lost.
    EXPECT_EQ(countSent("00 E4 *"), 0U);
    EXPECT_OK(trySet(findOne({}), {{CKA_VALUE, countingBytes(15)}}));
}

TEST_F(StoredObjects, TheDirectoryGrowsUntilAClassHasNoIdLeft) {
    std::map<int, std::size_t> sizes;
    for (int count = 1; count <= 255; ++count) {
        create(dataObject(std::to_string(count)));
        sizes[count] = fileIn(kPublic, kDirectoryFile)->size;
    }
    // The list takes 6 bytes to open, 2 for each ID and 2 to close. For 124 objects that is 6 +
    // 248 + 2 = 256, which fills the file, so the 125th makes it grow.
    EXPECT_THAT((std::array{sizes[124], sizes[125], sizes[126]}), ElementsAre(256, 384, 768));
    EXPECT_EQ(tryCreate(dataObject("one more")), CKR_DEVICE_MEMORY);
    // Certificates draw on IDs of their own, so one still fits after the data objects have run
    // out.
    create(certificate("another class"));
    reconnect();
    EXPECT_THAT(find(), SizeIs(256));
}

TEST_F(StoredObjects, AFullDirectoryReusesTheSlotOfADeletedObject) {
    // The list is full at 12 bytes. The high bit in the second byte of 02 83 marks a deleted
    // entry, at offset 6 + 2 = 8, and the new ID is written there first. The list is then
    // rewritten with the new ID in front, so the destroy below marks offset 6.
    putFile(kPublic, kDirectoryFile, hex("52 50 01 00 00 01 01 03 02 83 00 00"));
    create(dataObject("new"));
    EXPECT_TRUE(
        sentInOrder({"00 D6 00 08 02 ?? 00", "00 D6 00 00 FF 52 50 01 00 00 01 ?? 00 01 03 00 00 *"}));

    clearLog();
    destroy(findOne({}));
    EXPECT_TRUE(sentInOrder(
        {"00 E4 00 00 02 00 ??", "00 D6 00 06 02 ?? 80", "00 D6 00 00 FF 52 50 01 00 00 01 01 03 00 00 *"}));
}

TEST_F(StoredObjects, ADirectoryThatNeverTakesTheNewIdFailsTheCreation) {
    create(dataObject("listed"));
    // The token acknowledges every write of the next free slot, and keeps none of them.
    service.injectOn("00 D6 00 08 04 *", Fault::answer("90 00"), sim::Service::kAlways);
    // The write is acknowledged, so the module has to read the list back to notice the loss. It
    // must also remove the new record, which leaves one in the directory.
    EXPECT_EQ(tryCreate(dataObject("unlisted")), CKR_FUNCTION_FAILED);
    reconnect();
    EXPECT_EQ(attribute(findOne({}), CKA_LABEL), "listed");
    EXPECT_THAT(recordsIn(kPublic), SizeIs(1));
}

TEST_F(StoredObjects, ADamagedOrMissingRecordHidesNoOtherObject) {
    for (const char* label : {"damaged", "missing", "sound"}) create(dataObject(label));
    const auto ids = recordsIn(kPublic);
    // The entry claims a length of 0xFFFF, far beyond the end of the file. The indexes rely on
    // recordsIn() giving the files in the order of their creation.
    putFile(kPublic, ids[0], hex("50 4F 01 00 00 00 01 FF FF"));
    removeFile(kPublic, ids[1]);

    EXPECT_EQ(attribute(findOne({}), CKA_LABEL), "sound") << "while the module holds all three";
    reconnect();
    EXPECT_EQ(attribute(findOne({}), CKA_LABEL), "sound");
}

TEST_F(StoredObjects, AMissingDirectoryIsEmptyAndADamagedOneAnError) {
    create(dataObject("d"));
    removeFile(kPublic, kDirectoryFile);
    EXPECT_THAT(find(), IsEmpty());
    // Unlike a missing list, one without its opening bytes is an error, here the vendor-defined
    // code 0x80000001.
    putFile(kPublic, kDirectoryFile, Blob(256));
    EXPECT_EQ(tryFind({}), 0x80000001);
}

using StoredObjectCaches = UserTest;

constexpr char kReadBinary[] = "00 B0 *";
// Reads the change counter from data object 0x32. The tests for tokens without a counter add this
// number to missingData.
constexpr char kReadCounter[] = "00 CA 01 32 04";

TEST_F(StoredObjectCaches, ARepeatedSearchReadsNothingAndAColdOneEachObjectOnce) {
    const auto coldSearchAfter = [&](int more) {
        for (int i = 0; i < more; ++i) create(dataObject("d").with({{CKA_PRIVATE, i % 2 == 0}}));
        reconnect();
        clearLog();
        find();
        return commands().size();
    };
    const auto commandsFor10 = coldSearchAfter(10);
    // Another 40 objects may cost two commands apiece and nothing more, so the directories are not
    // read again for each object.
    EXPECT_EQ(coldSearchAfter(40), commandsFor10 + 2 * 40);

    clearLog();
    EXPECT_THAT(find(), SizeIs(50));
    EXPECT_EQ(countSent(kReadBinary), 0U);

    set(find().front(), {{CKA_LABEL, "changed"}});
    clearLog();
    findOne({{CKA_LABEL, "changed"}});
    EXPECT_EQ(countSent(kReadBinary), 0U) << "the module's own write costs it no cache";
}

// Needs an empty token and leaves one behind, so it can be run twice in a row. The second module
// stands for another process.
void expectChangesOfAnotherProcessToShow(Client& first, const Attributes& object) {
    Client second{secondModule()};
    second.reconnect();
    const auto own = first.create(dataObject("own"));
    first.find();

    const auto foreign = second.create(object.with({{CKA_LABEL, "foreign"}}));
    const auto seen = first.findOne({{CKA_LABEL, "foreign"}});

    second.set(foreign, {{CKA_VALUE, "changed"}});
    // The module's own write also moves the counter. It must not take the new count as proof that
    // its copy of the foreign object is current.
    first.set(own, {{CKA_VALUE, "a write of its own must not make the stale copy count"}});
    EXPECT_EQ(first.attribute(seen, CKA_VALUE), "changed");

    second.destroy(foreign);
    EXPECT_EQ(first.tryGet(seen, CKA_VALUE), CKR_OBJECT_HANDLE_INVALID);
    second.destroy(second.findOne({}));
    EXPECT_THAT(first.find(), IsEmpty());
}

TEST_F(StoredObjectCaches, AnotherProcessesChangesShowAtTheNextCall) {
    expectChangesOfAnotherProcessToShow(*this, dataObject("d"));
}

TEST_F(StoredObjectCaches, TheyShowOnATokenWithoutAChangeCounter) {
    sim::Model model = sim::model();
    model.missingData.insert(0x32);
    useToken(sim::makeToken(model));
    expectChangesOfAnotherProcessToShow(*this, dataObject("d"));
    // With a container ID it is listed in a directory of format 2.
    expectChangesOfAnotherProcessToShow(*this, certificate("c").with({{CKA_VENDOR_CONTAINER_ID, 0}}));
}

// Without a counter nothing read before counts, so a handle's use reads the one slot of the directory file
// that listed its object, in the file of the object's own directory.
TEST_F(StoredObjectCaches, WithoutACounterAHandleIsCheckedInTheSlotThatListedItsObject) {
    sim::Model model = sim::model();
    model.missingData.insert(0x32);
    useToken(sim::makeToken(model));
    // The first slot follows the opening bytes of the list: 6 in format 1, hence offset 06, and 12
    // in format 2, hence 0C. Destroying the object after each case keeps the next one in the first
    // slot.
    const struct {
        Attributes object;
        Patterns expected;
    } cases[] = {
        {dataObject("d"), {"00 A4 08 04 08 10 00 10 01 80 01 80 00", "00 B0 00 06 02"}},
        // With a container ID it is listed in a directory of format 2.
        {certificate("c").with({{CKA_VENDOR_CONTAINER_ID, 0}}),
         {"00 A4 08 04 0A 10 00 10 01 80 01 80 01 FF FE", "00 B0 00 0C 02"}},
    };
    for (const auto& c : cases) {
        const auto object = create(c.object);
        clearLog();
        attribute(object, CKA_LABEL);
        EXPECT_TRUE(sent(c.expected));
        destroy(object);
    }
}

// A directory of format 2 opens with its CRC, whose first two bytes can be those of a removed object's ID.
TEST_F(StoredObjectCaches, WithoutACounterAnObjectGoneFromAListOfFormat2IsNotTakenForItsCrc) {
    sim::Model model = sim::model();
    model.missingData.insert(0x32);
    useToken(sim::makeToken(model));
    create(certificate("c").with({{CKA_VENDOR_CONTAINER_ID, 0}}));
    // Gives the record an ID chosen to match the CRC used below: 69 03 is 0x0369 in little-endian
    // order.
    fileIn(kPublicV2, recordsIn(kPublicV2).front())->id = 0x0369;
    // FA is 250, the number of bytes the IDs take up, which makes 12 + 250 = 262 with the opening
    // bytes.
    Blob listing = hex("D7 46 FB 2F 02 00 00 00 FA 00 00 00 69 03");
    listing.resize(262);
    putFile(kPublicV2, 0xFFFE, listing);
    reconnect();
    const auto object = findOne({});

    // Another program removes it. The tail of its list gives the CRC 0x0CE10369.
    removeFile(kPublicV2, 0x0369);
    Blob emptied = hex("69 03 E1 0C 02 00 00 00 FA 00 00 00");
    emptied.resize(262);
    emptied.insert(emptied.end(), {0x23, 0x02});
    putFile(kPublicV2, 0xFFFE, emptied);
    // A search from the start of the file would find 69 03 in the CRC and keep the handle alive.
    EXPECT_EQ(tryGet(object, CKA_LABEL), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(StoredObjectCaches, ACounterThatStartsAnewBringsNoOldDirectoryBack) {
    memory().changeCounter = 1000;
    create(dataObject("erased").with({{CKA_PRIVATE, true}}));
    findOne({});
    removeFile(kGeneral, kDirectoryFile);
    // The counter now reads lower than when the list was cached, as on a token that was erased. A
    // lower count has to mean a change too, or the old list would return with the next write.
    memory().changeCounter = 1;

    create(dataObject("new"));
    EXPECT_EQ(attribute(findOne({}), CKA_LABEL), "new");
}

TEST_F(StoredObjectCaches, AFailedCounterReadDoesNotMeanUnchanged) {
    const auto object = create(dataObject("d"));
    // Puts the value "X" (58) behind the module's back. With the counter unreadable, the cached
    // "value" must not be used.
    putFile(kPublic, recordsIn(kPublic).at(0), hex("50 4F 01 00 00 00 02 04 01 00 58"));
    service.injectOn(kReadCounter, Fault::answer("6F 00"), sim::Service::kAlways);
    EXPECT_EQ(attribute(object, CKA_VALUE), "X");
}

}  // namespace
}  // namespace quorlet::test
