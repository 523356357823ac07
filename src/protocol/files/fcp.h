// File control parameters: reading those that SELECT returns and writing those that CREATE FILE takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.h"
#include "protocol/apdu/command_apdu.h"
#include "protocol/files/security_attributes.h"

namespace quorlet {

using FileId = uint16_t;

namespace fcp_tag {
inline constexpr uint8_t kTemplate = 0x62;
inline constexpr uint8_t kSize = 0x80;
inline constexpr uint8_t kDescriptor = 0x82;
inline constexpr uint8_t kFileId = 0x83;
inline constexpr uint8_t kProprietary = 0x85;
inline constexpr uint8_t kSecurityAttributes = 0x86;
inline constexpr uint8_t kLifeCycle = 0x8A;
}  // namespace fcp_tag

// The readers throw CKR_DEVICE_ERROR when an item on their way runs past the end. They give nothing for an
// item that is absent or too short, and their views point into their argument.

// The contents of the template that an answer starts with.
std::optional<ByteView> fcpContents(ByteView answer);

// The value of the first item with this tag in the contents.
std::optional<ByteView> findInFcp(ByteView fcp, uint8_t tag, size_t minSize = 0);

std::optional<uint16_t> findSizeInFcp(ByteView fcp);
std::optional<FileId> findFileIdInFcp(ByteView fcp);
std::optional<bool> isDirectoryInFcp(ByteView fcp);

// The condition of one operation (0 to 6), from a whole answer. Throws CKR_FUNCTION_FAILED when that is no
// template or has no security attributes.
AccessCondition accessPairFromFcp(ByteView answer, size_t operation);

// The fourth proprietary byte of an internal object holds its limit of tries and the tries left.
constexpr uint8_t fullRetryCounter(unsigned maxTries) {
    return lowByte(maxTries << 4 | maxTries);
}
inline constexpr uint8_t kKeyRetryCounter = fullRetryCounter(10);
inline constexpr uint8_t kEnvironmentRetryCounter = fullRetryCounter(15);

enum class FileDescriptor : uint8_t { Transparent = 0x01, Internal = 0x10, Directory = 0x38 };

// Builds CREATE FILE. The items go out in the order of the calls, as each kind of file has its own.
class FcpBuilder {
public:
    FcpBuilder& descriptor(FileDescriptor descriptor);
    FcpBuilder& size(uint16_t bytes);
    FcpBuilder& fileId(FileId id);
    FcpBuilder& proprietary(const Bytes& attributes);
    FcpBuilder& security(const SecurityAttributes& attributes);
    FcpBuilder& lifeCycle(uint8_t state);

    CommandApdu command() const;

private:
    FcpBuilder& add(uint8_t tag, ByteView value);

    Bytes items_;
};

}  // namespace quorlet
