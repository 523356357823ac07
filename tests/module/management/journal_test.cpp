/*
 * Reads the token's journal, which arrives in parts of up to 256 bytes, and checks that the caller
 * gets all of it or nothing. The tests set the journal in the simulated card or inject answers for
 * single parts.
 */
#include "module/management/management_test.h"

namespace quorlet::test {
namespace {

using Journal = ManagementTest;
using JournalOnEveryModel = OnEveryModel<ManagementTest>;
QUORLET_ON_EVERY_MODEL(JournalOnEveryModel);

TEST_P(JournalOnEveryModel, ReadsWholeWhereverItsLastPartEnds) {
    CK_ULONG length = 0;
    if (!card().model.can(sim::Ability::Journal)) {
        EXPECT_EQ(vendor->C_EX_GetJournal(slot, nullptr, &length), CKR_FUNCTION_NOT_SUPPORTED);
        return;
    }
    // 256 and 512 end exactly with a full part, which alone does not tell that the journal is
    // over; 257 and 700 spill into another.
    for (const std::size_t size : {0, 1, 255, 256, 257, 512, 700}) {
        card().memory.journal = countingBytes(size);
        ASSERT_OK(vendor->C_EX_GetJournal(slot, nullptr, &length));
        Blob journal(length);
        ASSERT_OK(vendor->C_EX_GetJournal(slot, journal.data(), &length));
        EXPECT_EQ(journal, countingBytes(size));
    }
}

TEST_F(Journal, ASmallBufferOrAFailedPartGivesNothing) {
    card().memory.journal = countingBytes(256);
    Blob journal(256, 0xEE);
    CK_ULONG length = 255;
    EXPECT_EQ(vendor->C_EX_GetJournal(slot, journal.data(), &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256U);
    EXPECT_EQ(countSent("00 CA 01 7B 00"), 2U);

    // Skips one answer, so the first part arrives and the second fails. The buffer must still hold
    // its 0xEE filling.
    service.injectOn("00 CA 01 7B *", Fault::answer("6F 00"), 1, 1);
    EXPECT_EQ(vendor->C_EX_GetJournal(slot, journal.data(), &length), CKR_DEVICE_ERROR);
    EXPECT_EQ(journal, Blob(256, 0xEE));
    EXPECT_EQ(vendor->C_EX_GetJournal(1000, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}

TEST_F(Journal, OneThatNeverEndsIsADeviceError) {
    // Each part is full and successful, so the module has to stop by a limit of its own.
    service.injectOn("00 CA 01 7B *", Fault::answer(sim::join({Blob(256), hex("90 00")})),
                     sim::Service::kAlways);
    CK_ULONG length = 0;
    EXPECT_EQ(vendor->C_EX_GetJournal(slot, nullptr, &length), CKR_DEVICE_ERROR);
}

}  // namespace
}  // namespace quorlet::test
