// The card's one security environment, and how far the operation that runs in it has come.
#pragma once

#include <memory>
#include <optional>

#include "simulator/card/file.h"

namespace quorlet::sim {

class CipherStream;

enum class Task { None, Hash, Sign, Verify, Mac, Hmac, Cipher, Crisp, Agreement };

// What MANAGE SECURITY ENVIRONMENT has set.
struct Environment {
    Task task = Task::None;
    FileId key = 0;              // for CRISP, the protocol context
    std::uint8_t algorithm = 0;  // a cipher's mode, a kind of agreement, or the CRISP suite
    Bytes initialValue;          // an IV or a UKM
    std::uint32_t sectionSize = 0;
    std::optional<std::uint32_t> hashId;  // qv_crypt's
};

// An open chain of PERFORM SECURITY OPERATION.
struct Progress {
    Bytes input;                     // what the card has taken and not yet answered for
    std::optional<Bytes> firstPass;  // the input before 10 2A 00 00
    std::shared_ptr<CipherStream> cipher;
    std::size_t released = 0;  // how much of a CRISP message has been answered
};

// The tags of control reference templates, and of what they hold.
namespace crt {
constexpr std::uint8_t kAgreement = 0xA6;
constexpr std::uint8_t kHash = 0xAA;
constexpr std::uint8_t kChecksum = 0xB4;
constexpr std::uint8_t kSignature = 0xB6;
constexpr std::uint8_t kConfidentiality = 0xB8;

constexpr std::uint8_t kAlgorithm = 0x80;
constexpr std::uint8_t kKey = 0x83;
constexpr std::uint8_t kPrivateKey = 0x84;
constexpr std::uint8_t kInitialValue = 0x87;
constexpr std::uint8_t kMode = 0x89;
constexpr std::uint8_t kCounterParameters = 0x8A;
constexpr std::uint8_t kParameter = 0x8B;
constexpr std::uint8_t kUsage = 0x95;
}  // namespace crt

}  // namespace quorlet::sim
