/*
 * Reads, changes and formats the volumes of the flash drive, and restarts it. Each change first
 * verifies a PIN, then sets a guard that takes the verified state away on every exit. A format or
 * a permanent change also restarts the drive and waits before that guard runs, while restartDrive
 * returns without waiting.
 */
#include "slots/management/drive.h"

#include <vector>

#include "platform/clock.h"
#include "protocol/vendor/flash_drive.h"
#include "slots/management/mode_support.h"
#include "slots/management/slot_modes.h"
#include "slots/pins/verification.h"

namespace quorlet {
namespace {

void requireDrive(const Slot& slot) {
    require(slot.features().hasFlashDrive, CKR_FUNCTION_NOT_SUPPORTED);
}

ApduStatus verifyAuthority(Slot& slot, const DriveAuthority& authority) {
    slot.auth().forgetRevalidation();  // a wrong PIN ends the verified state that a login may have
    return verifyOrRelease(slot, authority.reference, authority.pin);
}

// The card may leave the reader and come back meanwhile. The slot stays locked, so that nothing closes the
// connection under this call; the monitoring thread and the next call find out afterwards.
void restartAndWait(Slot& slot) {
    constexpr std::chrono::seconds kRestartTime{15};
    throwIfFailed(driveCommand14(slot.channel()));
    platform::sleepFor(kRestartTime);
}

// The size must fit 16 bits: 65535 is accepted, 65536 gives CKR_ARGUMENTS_BAD.
DriveVolume volumeOf(const VolumeFormatEntry& entry) {
    require(isValidVolumeOwner(entry.owner), CKR_ARGUMENTS_BAD);
    return {.size = checkedNarrow<std::uint16_t>(entry.ulSize, CKR_ARGUMENTS_BAD),
            .accessMode = lowByte(entry.ulAccessMode),
            .owner = lowByte(entry.owner)};
}

}  // namespace

std::uint32_t readDriveSize(Slot& slot) {
    requireDrive(slot);
    return getDriveSize(slot.channel()).orThrow();
}

CK_RV getVolumesInfo(Slot& slot, VolumeInfo* out, CK_ULONG& count) {
    requireDrive(slot);
    const std::size_t needed = countVolumesCommand(slot.channel()).orThrow();
    // When the count alone settles the call, the volumes themselves are not read.
    if (const auto answer = answerWithoutOutput(needed, out, count)) return *answer;

    std::vector<VolumeInfo> volumes;
    for (const DriveVolume& volume : getVolumesInfoCommand(slot.channel()).orThrow()) {
        volumes.push_back({volume.number, volume.size, volume.accessMode, volume.owner, 0});
    }
    return returnToCaller(volumes, out, count);
}

void changeVolumeAttributes(Slot& slot, const DriveAuthority& owner, std::uint8_t volume,
                            std::uint8_t accessMode, bool permanent) {
    requireDrive(slot);
    const ApduStatus verified = verifyAuthority(slot, owner);
    // The token has no PIN under this reference, so the caller named a wrong owner, not a wrong
    // PIN.
    if (verified == status::kFileNotFound) throw ApduException{verified, CKR_USER_TYPE_INVALID};
    throwIfFailed(verified);

    // Set only after the PIN was accepted. From here a failing command releases it too.
    const auto release = accessResetGuard(slot, owner.reference);
    throwIfFailed(changeVolumeAttributesCommand(slot.channel(), volume, accessMode, permanent));
    if (permanent) restartAndWait(slot);
}

void formatDrive(Slot& slot, const DriveAuthority& authority, std::span<const VolumeFormatEntry> entries) {
    requireDrive(slot);
    std::vector<DriveVolume> volumes;
    // All entries are converted before the PIN is sent, so a bad one neither costs a try nor
    // leaves a format half prepared.
    for (const VolumeFormatEntry& entry : entries) volumes.push_back(volumeOf(entry));
    throwIfFailed(verifyAuthority(slot, authority));

    const auto release = accessResetGuard(slot, authority.reference);
    throwIfFailed(formatDriveCommand(slot.channel(), volumes));
    restartAndWait(slot);
}

// The request and the absence of sessions are checked before the security officer's PIN is sent,
// so a refusal there costs no try.
void restartDrive(Slot& slot, const CK_VENDOR_RESTART_DRIVE& request) {
    require(
        request.ulTag == CKV_VENDOR_RESTART_DRIVE_TAG && request.pSoPin != nullptr && request.ulSoPinLen != 0,
        CKR_ARGUMENTS_BAD);
    slot.requireNoSessions();
    requireManagement(slot);
    throwIfFailed(verifyOrRelease(slot, kSoReference, {request.pSoPin, request.ulSoPinLen}));

    // Needed only if the restart command fails, since the PIN would then stay verified.
    auto release = accessResetGuard(slot, kSoReference);
    throwIfFailed(driveCommand14(slot.channel()));
    release.dismiss();  // the token is restarting, and comes back with nothing verified
}

}  // namespace quorlet
