// What an object handle stands for, and the view through which an object's attributes are read and changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "objects/storager.h"

namespace quorlet {

// An object's template together with the storager it came from. It must not outlive the object.
class StoragerTemplate {
public:
    explicit StoragerTemplate(Storager& storager) : storager_{&storager}, template_{storager.load(false)} {}

    Storager& storager() const { return *storager_; }
    // What has been fetched so far: the values of the on-demand types may be missing.
    const FullTemplate& attributes() const { return template_; }
    const FullTemplate* operator->() const { return &template_; }
    // Fetches the on-demand values too, the first time it is called.
    const FullTemplate& withOnDemandAttributes();

    template <CK_ATTRIBUTE_TYPE N>
    std::optional<typename Attribute<N>::Value> getAttribute() {
        return (IsOnDemandAttributeType(N) ? withOnDemandAttributes() : template_).template getAttribute<N>();
    }

    // FullTemplate::Apply and, when that agrees, Storager::save.
    CK_RV Apply(const BaseTemplate& changes);

private:
    Storager* storager_;
    FullTemplate template_;
    bool hasOnDemandAttributes_ = false;
};

class Object : Noncopyable {
public:
    // A session object belongs to `session` and draws its handle from the registry. A token object belongs to
    // no session, and its handle follows from its storage ID and the slot's `tokenHandleBase`.
    Object(std::unique_ptr<Storager> storager, CK_SESSION_HANDLE session, std::uint32_t tokenHandleBase);
    ~Object();

    CK_OBJECT_HANDLE handle() const { return handle_; }
    Storager& storager() const { return *storager_; }
    // The owning session; CK_INVALID_HANDLE for a token object.
    CK_SESSION_HANDLE Context() const { return session_; }

    bool IsTokenObject() const { return storager_->storageId().has_value(); }
    bool IsPrivate() const { return storager_->isPrivate(); }
    bool IsTrusted() const { return storager_->isTrusted(); }
    std::optional<std::uint16_t> AuthenticatorId() const { return storager_->accessWord(); }
    // False only when the object is gone from the token.
    bool StillExists() const { return storager_->stillExists(); }

    StoragerTemplate FetchTemplate() const { return StoragerTemplate{*storager_}; }

private:
    std::unique_ptr<Storager> storager_;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    std::uint32_t handle_ = CK_INVALID_HANDLE;
};

}  // namespace quorlet
