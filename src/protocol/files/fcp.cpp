/*
 * Takes FCP answers apart and puts CREATE FILE commands together. Reading goes in two steps:
 * fcpContents strips the template and the finders search what was inside it, so they must be given
 * the contents and not the whole answer; accessPairFromFcp does both steps itself. The builder
 * appends its items to one buffer and wraps them only when the command is asked for.
 */
#include "protocol/files/fcp.h"

#include "core/byte_writer.h"
#include "core/tlv.h"
#include "protocol/apdu/instructions.h"

namespace quorlet {
namespace {

// Reads two bytes, high byte first, so 00 80 is 128; the further bytes of a longer value are
// ignored.
std::optional<uint16_t> findWord(ByteView fcp, uint8_t tag) {
    const auto value = findInFcp(fcp, tag, sizeof(uint16_t));
    if (!value) return {};
    return answerReader(*value).u16be();
}

}  // namespace

std::optional<ByteView> fcpContents(ByteView answer) {
    if (answer.empty()) return {};
    ByteReader in = answerReader(answer);
    const Tlv first = readTlv(in);
    if (first.tag != fcp_tag::kTemplate) return {};
    return first.value;
}

std::optional<ByteView> findInFcp(ByteView fcp, uint8_t tag, size_t minSize) {
    const auto value = findTlv(answerReader(fcp), tag);
    if (value && value->size() < minSize) return {};
    return value;
}

std::optional<uint16_t> findSizeInFcp(ByteView fcp) {
    return findWord(fcp, fcp_tag::kSize);
}

std::optional<FileId> findFileIdInFcp(ByteView fcp) {
    return findWord(fcp, fcp_tag::kFileId);
}

std::optional<bool> isDirectoryInFcp(ByteView fcp) {
    const auto descriptor = findInFcp(fcp, fcp_tag::kDescriptor, 1);
    if (!descriptor) return {};
    // Only the first descriptor byte decides, so the two-byte form 38 00 that FcpBuilder writes is
    // recognised as a directory.
    return FileDescriptor{descriptor->front()} == FileDescriptor::Directory;
}

AccessCondition accessPairFromFcp(ByteView answer, size_t operation) {
    // Something other than an FCP is refused before its length is looked at.
    require(!answer.empty() && answer.front() == fcp_tag::kTemplate, CKR_FUNCTION_FAILED);
    const auto fcp = fcpContents(answer);
    const auto attributes = fcp ? findInFcp(*fcp, fcp_tag::kSecurityAttributes) : std::nullopt;
    require(attributes.has_value(), CKR_FUNCTION_FAILED);

    ByteReader in = answerReader(*attributes);
    // Skips the mask, so an unguarded operation, whose bytes encodeAccessRules leaves at zero,
    // comes out equal to kAnyone. Operation 6 takes the bytes at 7 and 14 of the 15.
    in.skip(1);
    const ByteView kinds = in.take(kGuardedOperations);
    const ByteView values = in.take(kGuardedOperations);
    // One byte of padding is tolerated; more would be a layout that this module does not know.
    if (in.remaining() > 1) in.fail();
    return {kinds[operation], values[operation]};
}

FcpBuilder& FcpBuilder::descriptor(FileDescriptor descriptor) {
    return add(fcp_tag::kDescriptor, Bytes{static_cast<uint8_t>(descriptor), 0});
}

FcpBuilder& FcpBuilder::size(uint16_t bytes) {
    return add(fcp_tag::kSize, ByteWriter{}.u16be(bytes).view());
}

FcpBuilder& FcpBuilder::fileId(FileId id) {
    return add(fcp_tag::kFileId, ByteWriter{}.u16be(id).view());
}

FcpBuilder& FcpBuilder::proprietary(const Bytes& attributes) {
    return add(fcp_tag::kProprietary, attributes);
}

FcpBuilder& FcpBuilder::security(const SecurityAttributes& attributes) {
    return add(fcp_tag::kSecurityAttributes, attributes);
}

FcpBuilder& FcpBuilder::lifeCycle(uint8_t state) {
    return add(fcp_tag::kLifeCycle, Bytes{state});
}

// The template goes on last because its length covers the items added so far.
CommandApdu FcpBuilder::command() const {
    return {iso(IsoIns::CreateFile), wrapInTlv(fcp_tag::kTemplate, items_)};
}

FcpBuilder& FcpBuilder::add(uint8_t tag, ByteView value) {
    appendTlv(items_, tag, value);
    return *this;
}

}  // namespace quorlet
