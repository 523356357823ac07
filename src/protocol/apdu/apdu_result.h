// What a command gives back, and the one-line ways to turn its failure into an exception.
//
// Commands report what the token or the reader said and leave the decision to their caller. They throw only
// for an answer whose TLV lengths cannot be parsed, or where their comment says so.
#pragma once

#include <quorlet/pkcs11.h>

#include <optional>
#include <utility>

#include "core/exceptions.h"
#include "protocol/apdu/status.h"

namespace quorlet {

// Throws ApduException unless the command succeeded.
inline void throwIfFailed(ApduStatus status) {
    if (status != status::kOk) throw ApduException{status};
}

// The same, with `rv` in place of the status's own code.
inline void throwIfFailed(ApduStatus status, CK_RV rv) {
    if (status != status::kOk) throw ApduException{status, rv};
}

// The value that a command read, or the status with which it failed.
//
//     const Bytes label = readTokenLabel(card, features).orThrow();
//     if (const auto size = selectAndReadFcp(card, file)) use(*size); else report(size.status());
template <typename T>
class [[nodiscard]] ApduResult {
public:
    ApduResult(T value) : value_(std::move(value)) {}

    // Success without a value cannot be expressed: it counts as an answer of the wrong length.
    ApduResult(ApduStatus failure) : status_(failure == status::kOk ? status::kUnexpectedLength : failure) {}

    ApduStatus status() const { return status_; }
    bool ok() const { return status_ == status::kOk; }
    explicit operator bool() const { return ok(); }

    // Reaching for the value of a failed command throws ApduException.
    const T& operator*() const& { return *operator->(); }
    T operator*() && { return std::move(*this).orThrow(); }
    const T* operator->() const {
        throwIfFailed(status_);
        return &*value_;
    }

    T orThrow() && {
        throwIfFailed(status_);
        return std::move(*value_);
    }
    T orThrow(CK_RV rv) && {
        throwIfFailed(status_, rv);
        return std::move(*value_);
    }
    T valueOr(T fallback) const { return value_.value_or(std::move(fallback)); }

private:
    ApduStatus status_ = status::kOk;
    std::optional<T> value_;
};

}  // namespace quorlet
