/*
 * Tests the flash drive of a token: formatting it into volumes, listing them, changing their
 * access mode and restarting the drive. The helpers pass their arguments to the vendor functions,
 * and the tests compare the results with the commands the simulated card received and with the
 * pauses the module asked for. A format or a permanent change ends with a restart of the drive and
 * a wait of 15 seconds, during which the card may vanish and return. Several tests also check that
 * refused arguments cost no PIN attempt and that no PIN stays verified.
 */
#include "module/management/management_test.h"

namespace quorlet::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class FlashDrive : public ManagementTest {
protected:
    // Number, size, access mode and owner.
    using Volumes = std::vector<std::array<CK_ULONG, 4>>;

    void TearDown() override {
        // Removes the callback before the base class tears down, because it may refer to locals of
        // a test body that has already ended.
        duringPauses({});
        ManagementTest::TearDown();
    }

    CK_RV formatDrive(const std::vector<VolumeFormatEntry>& entries, CK_USER_TYPE user = CKU_SO,
                      std::string_view pin = kSoPin) {
        return vendor->C_EX_FormatDrive(slot, user, in(pin), lengthOf(pin), entries.data(),
                                        lengthOf(entries));
    }

    CK_RV change(CK_ULONG volume, CK_ULONG mode, bool permanent, CK_USER_TYPE owner = CKU_USER,
                 std::string_view pin = kUserPin) {
        return vendor->C_EX_ChangeVolumeAttributes(slot, owner, in(pin), lengthOf(pin), volume, mode,
                                                   permanent);
    }

    Volumes volumes() {
        VolumeInfo found[8];
        // The room for eight volumes goes in, the number found comes out and bounds the span
        // below.
        CK_ULONG count = lengthOf(found);
        mustSucceed(vendor->C_EX_GetVolumesInfo(slot, found, &count));
        Volumes result;
        for (const VolumeInfo& each : std::span{found, count}) {
            result.push_back({each.ulVolume, each.ulSize, each.ulAccessMode, each.owner});
        }
        return result;
    }
};

TEST_F(FlashDrive, IsFormattedListedAndChanged) {
    CK_ULONG size = 0;
    ASSERT_OK(vendor->C_EX_GetDriveSize(slot, &size));
    EXPECT_EQ(size, 4096U);
    EXPECT_TRUE(sent({"80 53 12 00 04"}));

    // The third volume belongs to user 7, whose PIN has to exist before that user can change it.
    ASSERT_OK(setLocalPin(*this, 7, kUserPin, "local-pin"));
    // An entry gives size, access mode and owner; the volume's number is its place in the list.
    // The third goes out as 03 87 07 03 01: number 3, mode 7 with the top bit set, owner 7, and
    // size 0x301 with its high byte first.
    ASSERT_OK(formatDrive({{0x100, 1, CKU_SO, 0}, {0x200, 3, CKU_USER, 0}, {0x301, 0x107, 7, 0}}));
    EXPECT_TRUE(
        sent({"00 20 00 01 08 31 33 35 37 32 34 36 38", "80 53 10 00 0A 80 08 01 81 01 01 00 00 00 00",
              "80 53 10 00 0A 80 08 02 83 02 02 00 00 00 00", "80 53 10 00 0A 81 08 03 87 07 03 01 00 00 00",
              "80 53 14 00", "80 40 00 01 00"}));
    EXPECT_THAT(takePauses(), ElementsAre(15s));
    EXPECT_EQ(volumes(), (Volumes{{1, 0x100, 1, CKU_SO}, {2, 0x200, 3, CKU_USER}, {3, 0x301, 7, 7}}));

    // A temporary change sends no restart, so there is no pause either.
    ASSERT_OK(change(3, 5, false, 7, "local-pin"));
    EXPECT_TRUE(sent({"00 20 00 87 *", "80 53 11 01 04 82 02 03 05", "80 40 00 87 00"}));
    EXPECT_THAT(takePauses(), IsEmpty());
    EXPECT_EQ(volumes()[2][2], 5U);

    ASSERT_OK(change(2, 0, true));
    EXPECT_TRUE(sent({"00 20 00 02 *", "80 53 11 02 04 82 02 02 00", "80 53 14 00", "80 40 00 02 00"}));
    EXPECT_THAT(takePauses(), ElementsAre(15s));
    // The restart after the permanent change also ends the temporary one: volume 3 is back from
    // mode 5 to 7.
    EXPECT_EQ(volumes(), (Volumes{{1, 0x100, 1, CKU_SO}, {2, 0x200, 0, CKU_USER}, {3, 0x301, 7, 7}}));
}

TEST_F(FlashDrive, TheCardMayGoAndComeBackDuringTheRestart) {
    duringPauses([&](auto length) {
        // Only the wait for the restarted drive is of interest; other pauses pass undisturbed.
        if (length != 15s) return;
        service.pullCard();
        service.reinsertCard();
    });
    settle();
    ASSERT_OK(formatDrive({{100, 3, CKU_USER, 0}}));
    settle();  // the monitoring thread gets through only if the slot's lock was given back
    EXPECT_EQ(volumes(), (Volumes{{1, 100, 3, CKU_USER}}));

    openSession();
    login();
    ASSERT_OK(change(1, 1, true));
    settle();
    // The session was opened before the restart, and the removal during it has closed it.
    EXPECT_EQ(setName(*this), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(volumes(), (Volumes{{1, 100, 1, CKU_USER}}));
    openSession();
    login();
    EXPECT_OK(setName(*this));
}

TEST_F(FlashDrive, BadArgumentsAreRefusedBeforeAPinIsTried) {
    const VolumeFormatEntry good{1, 3, CKU_USER, 0};
    // The bad entry stands second, so the whole list must be checked before anything is sent. Size
    // 0x10000 does not fit its two bytes, and owner 0x101 cut to one byte would pass for 1, the
    // user.
    for (const VolumeFormatEntry bad :
         {VolumeFormatEntry{1, 3, 2, 0}, {1, 3, 32, 0}, {1, 3, 0x101, 0}, {0x10000, 3, 1, 0}}) {
        EXPECT_EQ(formatDrive({good, bad}), CKR_ARGUMENTS_BAD);
    }
    EXPECT_EQ(countSent("00 20 *") + countSent("80 53 *"), 0U);

    // No such slot exists, so these results also show that the arguments are judged before the
    // slot is looked up.
    slot = 1000;
    EXPECT_EQ(formatDrive({good}, 3), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(formatDrive({}), CKR_ARGUMENTS_BAD);
    for (const auto& [volume, mode, owner] : {std::array<CK_ULONG, 3>{1, 0, 2},
                                              {1, 0, 32},
                                              {0, 0, 1},
                                              {9, 0, 1},
                                              {1, 2, 1},
                                              {1, 4, 1},
                                              {1, 6, 1}}) {
        EXPECT_EQ(change(volume, mode, false, owner), CKR_ARGUMENTS_BAD)
            << volume << ' ' << mode << ' ' << owner;
    }
    // Volume 8 and owner 31 are still accepted, next to 9 and 32 above, so here it is the slot
    // that is refused.
    EXPECT_EQ(change(8, 5, false, 31), CKR_SLOT_ID_INVALID);
}

TEST_F(FlashDrive, ARefusalChangesNothingAndDoesNotWait) {
    const Volumes before = volumes();
    EXPECT_EQ(change(1, 0, true, CKU_USER, kWrongPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(change(1, 0, true, 9), CKR_USER_TYPE_INVALID);
    // The PIN is right, but the officer's rights do not cover this volume.
    EXPECT_EQ(change(1, 0, true, CKU_SO, kSoPin), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(formatDrive({{1, 3, CKU_USER, 0}}, CKU_USER, kWrongPin), CKR_PIN_INCORRECT);
    // Size 0xFFFF fits the command but not the drive of 4096, so this refusal comes from the card
    // after the PIN was accepted.
    EXPECT_EQ(formatDrive({{1, 3, CKU_USER, 0}, {0xFFFF, 3, CKU_USER, 0}}), CKR_DEVICE_MEMORY);
    EXPECT_EQ(countSent("80 53 14 *"), 0U);
    EXPECT_EQ(volumes(), before);

    service.injectOn("80 53 14 00", Fault::answer("6F 00"));
    EXPECT_EQ(change(1, 0, true), CKR_DEVICE_ERROR);
    // With the restart refused there is nothing to wait for.
    EXPECT_THAT(takePauses(), IsEmpty());
}

TEST_F(FlashDrive, TheListIsCheckedAndNeverOverrunsItsBuffer) {
    // Replaces the card's answer to the list command. It is given twice by default because one
    // call reads the list twice: once to count and once to fill. `skip` lets that many real
    // answers through first.
    const auto listing = [&](std::string answer, std::size_t times = 2, std::size_t skip = 0) {
        service.clearFaults();
        service.injectOn("80 53 11 00 00", Fault::answer(answer + " 90 00"), times, skip);
    };
    const std::string two = "80 08 01 81 01 01 00 00 00 00  80 08 02 82 05 02 00 00 00 00";
    listing(two + " 81 02 00 00");
    // The trailing record with tag 81 is no volume and is passed over. In the first record, 81 is
    // the mode, 01 the officer and 01 00 the size 256.
    EXPECT_EQ(volumes(), (Volumes{{1, 256, 0x81, CKU_SO}, {2, 512, 0x82, 5}}));
    listing("");
    EXPECT_THAT(volumes(), IsEmpty());

    VolumeInfo one[1];
    CK_ULONG count = 0;
    // Both injected answers are used up by now, so this counts the simulator's own single volume.
    ASSERT_OK(vendor->C_EX_GetVolumesInfo(slot, nullptr, &count));
    EXPECT_EQ(count, 1U);
    for (const std::size_t skip : {0, 1}) {  // with 1, the list grows between its two readings
        listing(two, 1, skip);
        count = 1;
        EXPECT_EQ(vendor->C_EX_GetVolumesInfo(slot, one, &count), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 2U);
    }
    // A tag without a length, a length without contents, a record that is too short and one that
    // is too long.
    for (const char* malformed : {"80", "80 08 01", "80 02 01 01", "80 09 01 81 01 01 00 00 00 00 00"}) {
        listing(malformed);
        count = 1;
        EXPECT_EQ(vendor->C_EX_GetVolumesInfo(slot, one, &count), CKR_DEVICE_ERROR) << malformed;
    }
}

TEST_F(FlashDrive, NeedsATokenThatHasOne) {
    CK_ULONG number = 0;
    useToken("qvsc");
    EXPECT_EQ(vendor->C_EX_GetDriveSize(slot, &number), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(vendor->C_EX_GetVolumesInfo(slot, nullptr, &number), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(change(1, 0, false), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(formatDrive({{1, 3, CKU_USER, 0}}), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(countSent("00 20 *") + countSent("80 53 *"), 0U);
    service.pullCard();
    // A missing card is reported ahead of a missing drive.
    EXPECT_EQ(vendor->C_EX_GetDriveSize(slot, &number), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(FlashDrive, TheOfficerRestartsItWithoutAWait) {
    const CK_VENDOR_RESTART_DRIVE order{0x80008007, in(kSoPin), lengthOf(kSoPin)};
    const auto restart = [&](CK_VENDOR_RESTART_DRIVE request) { return slotManage(135, request); };
    ASSERT_OK(restart(order));
    EXPECT_TRUE(sent({"00 20 00 01 *", "80 53 14 00"}));
    // After a successful restart no command follows to drop the officer's rights; after the failed
    // one below, 80 40 does so.
    EXPECT_EQ(commands().back(), "80 53 14 00");
    EXPECT_THAT(takePauses(), IsEmpty());

    service.injectOn("80 53 14 00", Fault::answer("6F 00"));
    EXPECT_EQ(restart(order), CKR_DEVICE_ERROR);
    EXPECT_TRUE(sent({"80 53 14 00", "80 40 00 01 00"}));
    EXPECT_EQ(restart({0x80008007, in(kWrongPin), lengthOf(kWrongPin)}), CKR_PIN_INCORRECT);
    openSession();
    // Bad contents are refused first, even though the open session alone would be enough to refuse
    // the order, as the last line shows.
    EXPECT_EQ(restart({0, in(kSoPin), lengthOf(kSoPin)}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(restart({0x80008007, in(kSoPin), 0}), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(restart(order), CKR_SESSION_EXISTS);
}

TEST_F(FlashDrive, NothingStaysVerifiedWhicheverCommandFails) {
    expectNothingStaysVerified(*this, [&] { return change(1, 0, true); });
    expectNothingStaysVerified(*this, [&] { return formatDrive({{1, 3, CKU_SO, 0}, {2, 3, CKU_USER, 0}}); });
    expectNothingStaysVerified(*this, [&] {
        return slotManage(135, CK_VENDOR_RESTART_DRIVE{0x80008007, in(kSoPin), lengthOf(kSoPin)});
    });
}

}  // namespace
}  // namespace quorlet::test
