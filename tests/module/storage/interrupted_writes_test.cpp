// Every command of a create, an update and a destroy is refused in turn, and the card pulled at each.
#include "module/storage/stored_files.h"

namespace quorlet::test {
namespace {

using namespace stored;
using Contents = std::map<std::string, Blob>;

enum class Change { Create, Update, Destroy };

// The neighbours share the object's attributes except label and value, so the change meets a
// directory list that already has entries.
struct Scenario {
    const char* name;
    Change change;
    Attributes object;
    int neighbours;  // in the same directory
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

const Attributes kData = dataObject("subject", countingBytes(300));
// With a container ID it is kept in version 2, under a directory of format 2.
const Attributes kV2 = certificate("subject").with({{CKA_VENDOR_CONTAINER_ID, 0}});

// The public directory file has 256 bytes with 124 objects, 384 with 125 and 768 with 126.
// Creating the subject beside 124 neighbours therefore takes it from 256 to 384, and beside 125
// from 384 to 768.
const Scenario kScenarios[] = {
    {"CreateFirst", Change::Create, kData, 0},
    {"CreatePrivate", Change::Create, kData.with({{CKA_PRIVATE, true}}), 2},
    {"CreateGrowingTheDirectory", Change::Create, kData, 124},
    {"CreateReplacingTheDirectory", Change::Create, kData, 125},
    {"CreateVersion2", Change::Create, kV2, 2},
    {"Update", Change::Update, kData, 2},
    {"UpdateVersion2", Change::Update, kV2, 2},
    {"Destroy", Change::Destroy, kData, 2},
    {"DestroyInALongDirectory", Change::Destroy, kData, 130},
    {"DestroyVersion2", Change::Destroy, kV2, 2},
};

class InterruptedWrite : public UserTest, public testing::WithParamInterface<Scenario> {
protected:
    // Runs the change once without a fault to learn the contents before and after it, then puts
    // back the card as it was, so that the tests start from before_.
    void SetUp() override {
        UserTest::SetUp();
        const Scenario& scenario = GetParam();
        if (scenario.neighbours > 100 && service.options().flavour == sim::Flavour::WinScard) {
            GTEST_SKIP() << "too slow under emulation, and no different from Linux";
        }
        for (int i = 0; i < scenario.neighbours; ++i) {
            // contents() is keyed by label, so two objects with one label would count as one. The
            // labels "0", "1" and so on differ from each other and from "subject".
            create(
                scenario.object.with({{CKA_LABEL, std::to_string(i)}, {CKA_VALUE, countingBytes(i + 1U)}}));
        }
        if (scenario.change != Change::Create) create(scenario.object);
        before_ = contents(*this);

        const sim::Card original = card();
        prepare();
        mustSucceed(call());
        after_ = contents(*this);
        // If both were equal, the checks could not tell a completed change from a refused one.
        ASSERT_NE(after_, before_);
        finalize();
        service.insertCard(original);
        reconnect();
    }

    // The handle is looked up afresh, as one obtained before finalize() means nothing to the
    // module afterwards.
    void prepare() {
        if (GetParam().change != Change::Create) subject_ = findOne({{CKA_LABEL, "subject"}});
    }

    CK_RV call() {
        if (GetParam().change == Change::Create) return tryCreate(GetParam().object);
        return GetParam().change == Change::Update ? trySet(subject_, {{CKA_LABEL, "renamed"}})
                                                   : tryDestroy(subject_);
    }

    void run(const Fault& fault, std::function<void(CK_RV)> check) {
        forEachCommand(fault,
                       {.prepare = [&] { prepare(); }, .call = [&] { return call(); }, .check = check});
    }

    Contents before_;
    Contents after_;
    CK_OBJECT_HANDLE subject_ = CK_INVALID_HANDLE;
};

TEST_P(InterruptedWrite, ARefusalGivesAnErrorOrTheWholeChange) {
    run(Fault::answer("65 81"), [&](CK_RV rv) {
        // A refused PIN ends the login, and with it the view of private objects.
        const bool loggedIn = sessionInfo().state == CKS_RW_USER_FUNCTIONS;
        // Read before the reconnect, while the module still holds what it cached during the failed
        // call. The second reading then comes from the token.
        const Contents live = loggedIn ? contents(*this) : Contents{};
        reconnect();
        const Contents stored = contents(*this);
        EXPECT_TRUE(!loggedIn || live == stored) << "the caches disagree with the token";

        // Success must mean the whole change and an error no change, except that a destroy may
        // report an error although the object has gone.
        if (rv == CKR_OK) {
            EXPECT_EQ(stored, after_);
        } else if (GetParam().change != Change::Destroy || stored != after_) {
            EXPECT_EQ(stored, before_);
        }
        // Compares record files with visible objects, so a record left behind unlisted fails here
        // even when the contents look right.
        EXPECT_EQ(recordsIn(kGeneral).size() + recordsIn(kPublic).size() + recordsIn(kPublicV2).size(),
                  stored.size());
    });
}

TEST_P(InterruptedWrite, APulledCardIsNeverASuccessAndCanBeInitialised) {
    for (const Fault& pull : {Fault::pull(), Fault::pull().afterRunning()}) {
        const sim::Card original = card();
        run(pull, [&](CK_RV rv) {
            // A success is accepted here if the whole change is found on the card after
            // reconnecting.
            if (rv == CKR_OK) {
                reconnect();
                EXPECT_EQ(contents(*this), after_);
            }
            finalize();
            initialize();
            // C_InitToken takes no length for the label: PKCS#11 fixes it at 32 bytes, padded with
            // blanks.
            const std::string label(32, ' ');
            ASSERT_OK(p11->C_InitToken(slot, in(kSoPin), lengthOf(kSoPin), in(label)));
            openSession();
            create(dataObject("fresh"));
            findOne({});
        });
        // The check has initialised the card, so the second kind of pull needs the original back.
        finalize();
        service.insertCard(original);
        reconnect();
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, InterruptedWrite, testing::ValuesIn(kScenarios),
                         testing::PrintToStringParamName{});

using InterruptedStorage = UserTest;

TEST_F(InterruptedStorage, ARecordThatCannotBePutBackIsADeviceError) {
    const auto object = create(dataObject("d"));
    service.injectOn("00 E0 *", Fault::answer("6A 80"));
    EXPECT_EQ(trySet(object, {{CKA_LABEL, "e"}}), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(attribute(object, CKA_LABEL), "d");

    // With a count of 2 the fault hits the new record and then the attempt to restore the old one,
    // so the object is lost. The single refusal above left the label "d" in place.
    service.injectOn("00 E0 *", Fault::answer("65 81"), 2);
    EXPECT_EQ(trySet(object, {{CKA_LABEL, "e"}}), CKR_DEVICE_ERROR);
    EXPECT_THAT(find(), testing::IsEmpty());
}

TEST_F(InterruptedStorage, ACardPulledDuringASearchIsNotAShorterResult) {
    for (const char* label : {"a", "b"}) create(dataObject(label));
    // Without this the search could be answered from the caches and would not meet the pull.
    reconnect();
    service.injectOn("00 B0 *", Fault::pull(), 1, 2);
    EXPECT_EQ(tryFind({}), CKR_DEVICE_REMOVED);
}

}  // namespace
}  // namespace quorlet::test
