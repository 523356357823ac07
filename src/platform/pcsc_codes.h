// Results and flags of PC/SC, whose values are the same on every system.
#pragma once

#include <cstdint>

namespace quorlet::platform::pcsc {

using Result = std::uint32_t;

// The only value that means success: the warnings further down are non-zero and fail a comparison
// with it.
constexpr Result kSuccess = 0;
// The result of a blocked getStatusChange that cancel() has ended.
constexpr Result kCancelled = 0x80100002;
// CardStatus starts with this value, so one that was never filled in is not usable.
constexpr Result kInvalidHandle = 0x80100003;
constexpr Result kInvalidParameter = 0x80100004;
constexpr Result kInvalidTarget = 0x80100005;
constexpr Result kNoMemory = 0x80100006;
constexpr Result kWaitedTooLong = 0x80100007;
// listReaders starts over on this result, and transmit gives the needed length with it.
constexpr Result kInsufficientBuffer = 0x80100008;
constexpr Result kUnknownReader = 0x80100009;
// From getStatusChange this means that nothing changed in the given time, not that the service
// failed.
constexpr Result kTimeout = 0x8010000A;
// Connections here are shared, so connect meets this when someone else holds the card exclusively.
constexpr Result kSharingViolation = 0x8010000B;
constexpr Result kNoSmartcard = 0x8010000C;
constexpr Result kUnknownCard = 0x8010000D;
constexpr Result kNotReady = 0x80100010;
constexpr Result kInvalidValue = 0x80100011;
constexpr Result kSystemCancelled = 0x80100012;
constexpr Result kCommError = 0x80100013;
constexpr Result kInvalidAtr = 0x80100015;
constexpr Result kNotTransacted = 0x80100016;
constexpr Result kReaderUnavailable = 0x80100017;
constexpr Result kShutdown = 0x80100018;
constexpr Result kPciTooSmall = 0x80100019;
constexpr Result kReaderUnsupported = 0x8010001A;
constexpr Result kDuplicateReader = 0x8010001B;
constexpr Result kCardUnsupported = 0x8010001C;
constexpr Result kNoService = 0x8010001D;
constexpr Result kServiceStopped = 0x8010001E;
constexpr Result kUnexpected = 0x8010001F;
constexpr Result kIccInstallation = 0x80100020;
constexpr Result kIccCreateOrder = 0x80100021;
constexpr Result kWriteTooMany = 0x80100028;
// Listing can end with this instead of an empty list; listReaders passes it on with `readers`
// cleared.
constexpr Result kNoReadersAvailable = 0x8010002E;
constexpr Result kCommDataLost = 0x8010002F;
constexpr Result kServerTooBusy = 0x80100031;
// From here to kCardNotAuthenticated the codes are PC/SC warnings, which mostly tell of the card's
// condition.
constexpr Result kUnsupportedCard = 0x80100065;
constexpr Result kUnresponsiveCard = 0x80100066;
constexpr Result kUnpoweredCard = 0x80100067;
// The card is still in the reader, so CardStatus::usable() accepts this result.
constexpr Result kResetCard = 0x80100068;
constexpr Result kRemovedCard = 0x80100069;
constexpr Result kSecurityViolation = 0x8010006A;
constexpr Result kWrongChv = 0x8010006B;
constexpr Result kChvBlocked = 0x8010006C;
constexpr Result kCancelledByUser = 0x8010006E;
constexpr Result kCardNotAuthenticated = 0x8010006F;
constexpr Result kCacheItemNotFound = 0x80100070;
constexpr Result kCacheItemStale = 0x80100071;
constexpr Result kCacheItemTooBig = 0x80100072;

// Windows hands these two up from the reader's driver when a token is pulled mid-command.
constexpr Result kGeneralFailure = 0x1F;
constexpr Result kDeviceNotConnected = 0x48F;

// Bits of a reader's state.
constexpr std::uint32_t kStateUnaware = 0x00;
// The bits combine: a card just inserted can give 0x02 | 0x20 = 0x22. The upper 16 bits of an
// event state can hold an event counter, so test single bits with a mask and do not compare the
// whole value.
constexpr std::uint32_t kStateChanged = 0x02;
constexpr std::uint32_t kStateUnknown = 0x04;
constexpr std::uint32_t kStateUnavailable = 0x08;
constexpr std::uint32_t kStateEmpty = 0x10;
constexpr std::uint32_t kStatePresent = 0x20;

// Whether a command's result says that the card may be gone. A status check settles it.
constexpr bool suggestsCardGone(Result result) {
    // kResetCard is left out because the card is still there after a reset. kNotTransacted is a
    // failed exchange, which a pulled card can cause but does not prove.
    return result == kGeneralFailure || result == kDeviceNotConnected || result == kReaderUnavailable ||
           result == kRemovedCard || result == kNoSmartcard || result == kNotTransacted;
}

}  // namespace quorlet::platform::pcsc
