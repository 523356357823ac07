// The interface through which an object's attributes are read and written, wherever they are kept.
#pragma once

#include <cstdint>
#include <optional>

#include "core/noncopyable.h"
#include "objects/templates/full_template.h"

namespace quorlet {

// What a storager remembers of its template, so that access is decided without reading the token.
struct AccessValues {
    AccessValues() = default;
    explicit AccessValues(const FullTemplate& object)
        : isPrivate{object.IsPrivate()},
          isTrusted{object.IsTrusted()},
          accessWord{object.AuthenticatorId()} {}

    bool isPrivate = false;
    bool isTrusted = false;
    std::optional<std::uint16_t> accessWord;
};

// Every Object owns one. An operation that a kind of store lacks throws FunctionFailedException(0), which is
// what save, update and remove do unless they are overridden.
class Storager : Noncopyable {
public:
    virtual ~Storager() = default;

    // A fresh copy of the template.
    virtual FullTemplate load(bool withOnDemandAttributes) = 0;
    // Replaces the stored object.
    virtual void save(const FullTemplate& object);
    // Replaces only the cached copy; the token is not written.
    virtual void update(const FullTemplate& object, std::uint16_t keyFileId);
    virtual void remove();

    // These three never touch the token.
    virtual bool isPrivate() const = 0;
    virtual bool isTrusted() const = 0;
    virtual std::optional<std::uint16_t> accessWord() const = 0;

    // Whether the stored object is still there: what a search asks.
    virtual bool exists() = 0;
    // The same question when a handle is used. A store for which that would cost too much answers true.
    virtual bool stillExists() { return exists(); }

    // A token object's kind (top byte) and identity; nothing for a session object.
    virtual std::optional<std::uint32_t> storageId() const { return std::nullopt; }
    // Forgets the copy of the template that the token's cache holds.
    virtual void uncache() noexcept {}

protected:
    [[noreturn]] static void throwNotSupported();
};

}  // namespace quorlet
