/*
 * Rewrites two shared memory blocks, map and data, so that their generation counters go up by one.
 * Both are found by names built from the reader and the logon session, and both are rewritten
 * while the named mutex is held.
 */
#include "slots/shared_cache_signal.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "platform/shared_memory.h"

namespace quorlet {
namespace {

constexpr std::size_t kBlockSize = 32768;
constexpr unsigned kBlockIndex = 0;
constexpr std::uint16_t kMapSignature = 0x6396;
constexpr std::uint16_t kDataSignature = 0x23F5;
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint8_t kChanged = 1;
constexpr std::size_t kGenerationOffset = 6;
constexpr std::size_t kPayloadOffset = 11;

// The order must follow SharedObjectKind, whose value is the index into this array.
constexpr std::string_view kSuffixes[] = {"_Map", "_Data", "_Mutex"};

// The fields lie at 0 (signature), 2 (version), 6 (generation) and 10 (changed flag), which makes
// 11 bytes. A generation of 41 becomes 42, and 0xFFFFFFFF wraps to 0.
ByteWriter nextHeader(std::uint16_t signature, ByteView block) {
    const std::uint32_t generation = ByteReader{block.subspan(kGenerationOffset)}.u32le();
    ByteWriter header;
    header.u16le(signature).u32le(kFormatVersion).u32le(generation + 1).u8(kChanged);
    return header;
}

void replaceContent(MutableByteView block, ByteView content) {
    std::ranges::copy(content, block.begin());
    // Nothing old survives behind the content: 11 bytes of it leave 32757 zeros in a block of
    // 32768.
    std::ranges::fill(block.subspan(content.size()), 0);
}

void advanceMap(MutableByteView block) {
    replaceContent(block, nextHeader(kMapSignature, block).view());
}

void advanceData(MutableByteView block) {
    ByteReader payload{block.subspan(kPayloadOffset)};
    // The payload starts with its own length, and just that much is kept. With a length of 16, the
    // rewritten content is 11 + 1 + 16 = 28 bytes.
    const std::uint8_t length = payload.u8();
    replaceContent(block, nextHeader(kDataSignature, block).u8(length).bytes(payload.take(length)).view());
}

}  // namespace

std::string makeSharedObjectName(std::string_view reader, std::uint32_t logonSession, SharedObjectKind kind,
                                 std::optional<unsigned> index) {
    std::string name = "Session\\" + std::to_string(logonSession) + "\\" QUORLET_SHARED_CACHE_GUID "_";
    name.append(reader).append(kSuffixes[static_cast<std::size_t>(kind)]);
    // A Map with index 0 ends in "_Map0", while the mutex, named without an index, ends in
    // "_Mutex".
    return index ? name + std::to_string(*index) : name;
}

bool signalSharedCache(std::string_view reader) {
    const auto session = platform::logonSessionNumber();
    if (!session) return false;

    using enum SharedObjectKind;
    const auto mutex = platform::NamedMutex::open(makeSharedObjectName(reader, *session, Mutex));
    if (!mutex) return false;
    const auto map = platform::SharedBlock::open(makeSharedObjectName(reader, *session, Map, kBlockIndex));
    const auto data = platform::SharedBlock::open(makeSharedObjectName(reader, *session, Data, kBlockIndex));
    if (!map || !data) return false;

    try {
        return mutex->whileHeld(
            [&] { return map->rewrite(kBlockSize, advanceMap) && data->rewrite(kBlockSize, advanceData); });
    } catch (const std::bad_alloc&) {
        return false;  // the token has changed already, and the call that changed it has succeeded
    }
}

}  // namespace quorlet
