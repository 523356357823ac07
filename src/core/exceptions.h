// Every failure inside the module is one of these; an entry function's frame turns it into a CK_RV.
#pragma once

#include <quorlet/pkcs11.h>

#include <cstdint>
#include <new>
#include <optional>

#include "core/status_words.h"

namespace quorlet {

// Whether the failed call named a session. Two exceptions give another code when it did not.
enum class CallScope { NoSession, Session };

class AppException {
public:
    virtual ~AppException() = default;

    virtual CK_RV getRv(CallScope /*scope*/ = CallScope::Session) const { return code_; }

    // A status word or PC/SC result, which the session then reports as its ulDeviceError.
    std::optional<std::uint32_t> detail() const { return detail_; }

protected:
    explicit AppException(CK_RV code, std::optional<std::uint32_t> detail = {})
        : code_{code}, detail_{detail} {}

private:
    CK_RV code_;
    std::optional<std::uint32_t> detail_;
};

struct Pkcs11Exception : AppException {
    explicit Pkcs11Exception(CK_RV code) : AppException{code} {}
};

struct AccessFailedException : AppException {
    explicit AccessFailedException(CK_RV code) : AppException{code} {}
};

struct StructCorruptedException : AppException {
    explicit StructCorruptedException(CK_RV code) : AppException{code} {}
};

struct ApduException : AppException {
    explicit ApduException(std::uint32_t status) : AppException{statusWordToCkr(status), status} {}
    ApduException(std::uint32_t status, CK_RV code) : AppException{code, status} {}

    std::uint32_t status() const { return *detail(); }
};

struct AttributeTemplateException : AppException {
    explicit AttributeTemplateException(CK_RV code, std::optional<std::uint32_t> detail = {})
        : AppException{code, detail} {}
};

// The card could not be reserved, and the slot has closed its sessions.
struct TransactionException : AppException {
    explicit TransactionException(std::uint32_t pcscResult)
        : AppException{CKR_SESSION_HANDLE_INVALID, pcscResult} {}

    CK_RV getRv(CallScope scope = CallScope::Session) const override {
        return scope == CallScope::Session ? CKR_SESSION_HANDLE_INVALID : CKR_SLOT_ID_INVALID;
    }
};

// A function of the operating system failed.
struct ApiException : AppException {
    explicit ApiException(std::uint32_t error) : AppException{CKR_FUNCTION_FAILED}, systemError{error} {}

    std::uint32_t systemError;
};

struct MechanismInvalidException : AppException {
    MechanismInvalidException() : AppException{CKR_MECHANISM_INVALID} {}
};

struct ArgumentsBadException : AppException {
    ArgumentsBadException() : AppException{CKR_ARGUMENTS_BAD} {}
};

struct TokenMemoryException : AppException {
    TokenMemoryException() : AppException{CKR_DEVICE_MEMORY} {}
};

struct ParserException : AppException {
    ParserException() : AppException{CKR_GENERAL_ERROR} {}
};

class DeviceException : public AppException {
protected:
    using AppException::AppException;
};

struct DeviceErrorException : DeviceException {
    DeviceErrorException() : DeviceException{CKR_DEVICE_ERROR} {}
};

struct DeviceRemovedException : DeviceException {
    explicit DeviceRemovedException(std::uint32_t status) : DeviceException{CKR_DEVICE_REMOVED, status} {}
};

struct FunctionFailedException : DeviceException {
    explicit FunctionFailedException(std::uint16_t status = 0)
        : DeviceException{CKR_FUNCTION_FAILED, status} {}

    CK_RV getRv(CallScope scope = CallScope::Session) const override {
        return scope == CallScope::Session ? CKR_FUNCTION_FAILED : CKR_DEVICE_ERROR;
    }
};

class StorageException : public AppException {
public:
    explicit StorageException(std::optional<std::uint32_t> detail = {})
        : AppException{CKR_FUNCTION_FAILED, detail} {}

protected:
    StorageException(CK_RV code, std::optional<std::uint32_t> detail) : AppException{code, detail} {}
};

struct LoadingObjectFailedException : StorageException {
    explicit LoadingObjectFailedException(std::optional<std::uint32_t> detail = {})
        : StorageException{CKR_GENERAL_ERROR, detail} {}
};

struct NoLoadingObjectRightsException : StorageException {
    explicit NoLoadingObjectRightsException(std::optional<std::uint32_t> detail = {})
        : StorageException{detail} {}
};

// A failed allocation is this on Windows but a plain std::bad_alloc on Linux. A handler that turns
// "anything else" into another failure must let std::bad_alloc pass first.
struct HostMemoryException : std::bad_alloc, AppException {
    HostMemoryException() : AppException{CKR_HOST_MEMORY} {}

    const char* what() const noexcept override { return "bad allocation"; }
};

// A function that throws: throwing<DeviceErrorException>, throwing<Pkcs11Exception, CKR_DATA_INVALID>.
using Thrower = void (*)();

template <typename Exception, auto... Arguments>
[[noreturn]] void throwing() {
    throw Exception(Arguments...);
}

// Throws Pkcs11Exception(code) unless the condition holds.
inline void require(bool condition, CK_RV code) {
    if (!condition) throw Pkcs11Exception{code};
}

}  // namespace quorlet
