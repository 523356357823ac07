/*
 * Reads and writes the token's small data objects and the settings behind its vendor commands.
 * Most functions send one command and decode its answer through a few shared readers, which differ
 * in how they treat an answer of the wrong size: some return a status, readFixedSize throws.
 * Numbers are big-endian except for the timer's flags. Writing a protected value takes several
 * commands in a fixed order, its two parameters before the value itself.
 */
#include "protocol/device/data_objects.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "protocol/apdu/instructions.h"
#include "protocol/pins/reference_data.h"

namespace quorlet {
namespace {

// The hexadecimal suffix in names such as getTokenData8A is the tag listed here.
enum DataObject : uint8_t {
    kFileCounter = 0x31,
    kTokenCounter = 0x32,
    kPinCounter = 0x33,
    kFeatureValue = 0x37,
    kFeatureParameter = 0x38,
    kFeatureKeyInfo = 0x39,
    kFeatureKeyFile = 0x3A,
    kParameter40 = 0x40,
    kParameter41 = 0x41,
    kSettingsRecords = 0x63,
    kJournal = 0x7B,
    kDescription = 0x85,
    kFreeMemory = 0x8A,
    kVersion = 0xF1,
};

constexpr size_t kWordSize = sizeof(uint32_t);
constexpr size_t kBlockSize = 32;  // the Le of the answers that are longer than a word
constexpr size_t kMaxDescriptionSize = 128;

constexpr ApduHeader kReadInfo55 = vendor(VendorIns::Settings, 0x01, 0x02);
constexpr ApduHeader kReadFeatureValueLength = vendor(VendorIns::FeatureValue, 0x01);
constexpr ApduHeader kWriteFeatureValue = vendor(VendorIns::FeatureValue, 0x02);
constexpr uint8_t kSetTimerFlag = 0x01;
// P2 chooses the field to set, 0 for the first and 1 for the second.
constexpr ApduHeader kSetTimerFirst = vendor(VendorIns::TimerSettings, 0x02, 0x00);
constexpr ApduHeader kSetTimerSecond = vendor(VendorIns::TimerSettings, 0x02, 0x01);
constexpr ApduHeader kReadTimer = vendor(VendorIns::TimerSettings, 0x03);

ApduResult<uint32_t> readWord(CardChannel& card, DataObject object) {
    const auto answer = queryPrefix(card, getDataCommand(object, kWordSize), kWordSize);
    if (!answer) return answer.status();
    return answerReader(*answer).u32be();
}

// Tokens differ in the width of their change counters.
ApduResult<uint32_t> readCounter(CardChannel& card, DataObject object) {
    const auto answer = query(card, getDataCommand(object, kWordSize));
    if (!answer) return answer.status();
    // Takes as many bytes as came, up to four: 01 02 gives 258, and so does 00 00 01 02. Bytes
    // after the fourth are ignored.
    return static_cast<uint32_t>(answerReader(*answer).bigEndian(std::min(answer->size(), kWordSize)));
}

ApduResult<Bytes> readFixedSize(CardChannel& card, DataObject object, size_t size) {
    auto answer = query(card, getDataCommand(object, size));
    // A failed command is returned as a status, while a successful one with the wrong size throws.
    // The order of the test matters, as a failed answer has no size to look at.
    require(!answer || answer->size() == size, CKR_DEVICE_ERROR);
    return answer;
}

ApduResult<Bytes> readOptional(CardChannel& card, DataObject object) {
    auto answer = query(card, getDataCommand(object, kMaxAnswerData));
    // A missing object becomes an empty success, so callers cannot tell it from an object that is
    // there but empty.
    if (answer.status() == status::kDataNotFound) return Bytes{};
    return answer;
}

}  // namespace

ApduResult<uint32_t> getTokenData8A(CardChannel& card) {
    return readWord(card, kFreeMemory);
}

ApduResult<uint32_t> getTokenData31(CardChannel& card) {
    return readCounter(card, kFileCounter);
}

ApduResult<uint32_t> getTokenData32(CardChannel& card) {
    return readCounter(card, kTokenCounter);
}

ApduResult<uint32_t> getTokenData33(CardChannel& card) {
    // Read as a full word, unlike the other two counters: fewer than four bytes are an error here.
    return readWord(card, kPinCounter);
}

ApduResult<uint8_t> getTokenDataF1(CardChannel& card) {
    const auto answer = queryPrefix(card, getDataCommand(kVersion, kBlockSize), 1);
    if (!answer) return answer.status();
    return answer->front();
}

ApduResult<Bytes> getTokenData85(CardChannel& card) {
    auto answer = query(card, getDataCommand(kDescription, kMaxDescriptionSize));
    // A longer text is refused, not cut.
    if (answer && answer->size() > kMaxDescriptionSize) return status::kUnexpectedLength;
    return answer;
}

ApduResult<Bytes> getTokenData37(CardChannel& card) {
    return readFixedSize(card, kFeatureValue, kWordSize);
}

ApduResult<Bytes> getTokenData38(CardChannel& card) {
    return readFixedSize(card, kFeatureParameter, kBlockSize);
}

ApduResult<Bytes> getTokenData39(CardChannel& card) {
    // The size is not checked, so the caller must do that before reading from the answer.
    return query(card, getDataCommand(kFeatureKeyInfo, kBlockSize));
}

ApduResult<uint8_t> getTokenData3A(CardChannel& card) {
    constexpr size_t kFileIdSize = 2;
    const auto fileId = queryPrefix(card, getDataCommand(kFeatureKeyFile, kFileIdSize), kFileIdSize);
    if (!fileId) return fileId.status();
    // The number is the low byte of a two-byte file identifier: 00 05 gives 5, while 01 05 throws
    // because 261 does not fit the result.
    require(fileId->front() == 0, CKR_DEVICE_ERROR);
    return fileId->back();
}

ApduResult<Bytes> getTokenData63(CardChannel& card) {
    return readOptional(card, kSettingsRecords);
}

ApduStatus putTokenData63(CardChannel& card, ByteView records) {
    return execute(card, putDataCommand(kSettingsRecords, records));
}

ApduResult<Bytes> getJournal(CardChannel& card) {
    return readOptional(card, kJournal);
}

ApduStatus getChallenge(CardChannel& card, MutableByteView buffer) {
    // Goes round once for each command's worth of bytes; an empty buffer sends nothing and
    // succeeds. On failure the bytes already copied stay in the caller's buffer, so its content
    // must not be used then.
    while (!buffer.empty()) {
        const size_t size = std::min(buffer.size(), kMaxAnswerData);
        const auto random = queryExactly(card, {iso(IsoIns::GetChallenge), {}, size}, size);
        if (!random) return random.status();
        std::ranges::copy(*random, buffer.begin());
        buffer = buffer.subspan(size);
    }
    return status::kOk;
}

ApduStatus putData40(CardChannel& card, ByteView value) {
    // Has to come before the resize, which would silently cut a longer value. A value of 20 bytes
    // gets 12 zeros after it.
    if (value.size() > kParameter40Size) return status::kWrongData;
    Bytes padded = toBytes(value);
    padded.resize(kParameter40Size);
    return execute(card, putDataCommand(kParameter40, padded));
}

ApduStatus putData41(CardChannel& card, ByteView value) {
    return execute(card, putDataCommand(kParameter41, value));
}

bool ValueParameters::fit() const {
    return params40.size() <= kParameter40Size && params41.size() <= kMaxCommandData;
}

ApduStatus putValueParameters(CardChannel& card, const ValueParameters& parameters) {
    // Tested together, so that a parameter 41 that is too long does not leave a new parameter 40
    // behind. If the token itself refuses 41, then 40 has already been written.
    if (!parameters.fit()) return status::kWrongData;
    if (const auto failure = putData40(card, parameters.params40)) return failure;
    return putData41(card, parameters.params41);
}

ApduResult<VendorInfo55> vendorCommand55(CardChannel& card) {
    constexpr size_t kSizeWithExtra = kWordSize + 2;
    const auto answer = query(card, {kReadInfo55, {}, kSizeWithExtra});
    if (!answer) return answer.status();
    if (answer->size() < kWordSize) return status::kUnexpectedLength;

    ByteReader in = answerReader(*answer);
    // The extra bytes count only when the answer has exactly six. With four, five or more than
    // six, `hasExtra` is false and both extras stay zero.
    VendorInfo55 info{.value = in.u32be(), .hasExtra = answer->size() == kSizeWithExtra};
    if (info.hasExtra) {
        info.extra1 = in.u8();
        info.extra2 = in.u8();
    }
    return info;
}

ApduResult<uint32_t> vendorCommand7C(CardChannel& card) {
    const auto answer = query(card, {kReadFeatureValueLength, {}, kMaxAnswerData});
    if (!answer) return answer.status();
    // One or two bytes are accepted: 40 gives 64, and 01 00 gives 256.
    if (answer->empty() || answer->size() > sizeof(uint16_t)) return status::kWrongLength;
    return static_cast<uint32_t>(answerReader(*answer).bigEndian(answer->size()));
}

ApduStatus vendorCommand7C02(CardChannel& card, const ValueParameters& parameters, ByteView value) {
    // The parameters apply to the value written next, so they go first, and no piece of the value
    // is sent if they fail.
    if (const auto failure = putValueParameters(card, parameters)) return failure;
    return sendTaggedPieces(card, kWriteFeatureValue, ValueTag::Protected, value);
}

ApduResult<TimerSettings> vendorCommand5603(CardChannel& card) {
    constexpr size_t kFlagsSize = 2;
    constexpr uint16_t kFlagMask = 0x02;
    constexpr uint64_t kMillisecondsPerSecond = 1000;
    // Asks for 32 bytes but needs only the first 10: two of flags and two words of four.
    const auto answer = queryPrefix(card, {kReadTimer, {}, kBlockSize}, kFlagsSize + 2 * kWordSize);
    if (!answer) return answer.status();

    ByteReader in = answerReader(*answer);
    // Braces evaluate their members from left to right, so the reads follow the order of the
    // answer; moving a field would shift the ones after it. The flag is bit 1 of the first byte.
    // Adding 500 before dividing rounds to nearest: 1499 gives 1 and 1500 gives 2. The sum is
    // taken in 64 bits, as a word near its maximum would wrap in 32.
    return TimerSettings{
        .flag = (in.u16le() & kFlagMask) != 0,
        .first = in.u32be(),
        .second = static_cast<uint32_t>((in.u32be() + kMillisecondsPerSecond / 2) / kMillisecondsPerSecond),
    };
}

ApduStatus vendorCommand5601(CardChannel& card, uint8_t flag) {
    // The flag travels as P2 itself, and the command has no data.
    return execute(card, vendor(VendorIns::TimerSettings, kSetTimerFlag, flag));
}

ApduStatus vendorCommand560200(CardChannel& card, uint32_t first) {
    // The temporary writer lives until the whole statement ends, so its view stays valid while
    // execute runs.
    return execute(card, {kSetTimerFirst, ByteWriter{}.u32be(first).view()});
}

ApduStatus vendorCommand560201(CardChannel& card, uint32_t second) {
    return execute(card, {kSetTimerSecond, ByteWriter{}.u32be(second).view()});
}

}  // namespace quorlet
