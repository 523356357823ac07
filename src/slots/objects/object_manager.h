// Holds the objects that one slot's handles name: the session objects of all its sessions, and the token
// objects that searches and creations have loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "objects/object.h"

namespace quorlet {

class Session;
class Slot;

// Everything runs under the slot lock and, where the token may be touched, inside the caller's transaction.
// A search or a look-up drops the objects that are gone from the token or that the login no longer covers:
// keep a handle, not a pointer, beyond the current call.
class ObjectManager {
public:
    explicit ObjectManager(Slot& slot) : slot_{slot} {}

    // The work of C_CreateObject: checks an application's template and hands it to the creator of its kind.
    Object& CreateObject(Session& session, BaseTemplate attributes);
    // Stores a finished template, on the token or in memory, and checks nothing. `keyFileId` is the key file
    // that a token object refers to, or the file number of an authenticator or protocol context.
    Object& CreateObjectInStorager(Session& session, const FullTemplate& object, std::uint16_t keyFileId = 0);
    // `object` is deleted when this returns.
    void DestroyObject(Session& session, Object& object);

    // The loaded matches, then those newly found on the token. Hardware features answer only a search that
    // names their class. The library's own searches are `pending`: ReleasePendingObjects lets go of what they
    // loaded, unless a search that is not pending has returned it since.
    std::vector<Object*> FindObjects(Session& session, const BaseTemplate& search, bool pending);
    // The same among token objects only.
    std::vector<Object*> findTokenObjects(Session& session, BaseTemplate search, bool pending = true);
    // The first token key of the pair's other class, or of the same class, with the CKA_ID of `key`. Null for
    // an empty ID or a key that belongs to no pair by its class; CKR_TEMPLATE_INCOMPLETE without an ID.
    Object* FindPartnerKeyWithId(Session& session, const FullTemplate& key);
    Object* FindSameClassKeyWithId(Session& session, const FullTemplate& key);

    // The object of a caller's handle, or null. With `checkExists` (which needs a transaction), one that has
    // left the token is CKR_OBJECT_HANDLE_INVALID; with `forWrite`, a token object in a read-only session is
    // CKR_SESSION_READ_ONLY.
    Object* CheckAccess(Session& session, CK_OBJECT_HANDLE handle, bool forWrite, bool checkExists);
    // A plain look-up among the loaded objects.
    Object* loadedObject(CK_OBJECT_HANDLE handle) const;
    // Drops the private objects that the present login does not cover; true when the user is logged in.
    bool RefreshForLoginState(Session& session);

    // Releasing forgets an object; a token object stays on the token, and gets the same handle when found
    // again.
    void ReleaseObject(const Object& object) noexcept;
    void ReleasePendingObjects() noexcept;
    void ReleaseSessionObjects(CK_SESSION_HANDLE session) noexcept;
    void ReleaseAll() noexcept;
    // Without `all`, the trusted ones stay: the security officer may see those.
    void DropPrivateObjects(bool all) noexcept;

private:
    struct Entry {
        std::unique_ptr<Object> object;
        bool pending = false;
    };

    Object& adopt(Session& session, std::unique_ptr<Storager> storager, bool pending);
    Object* FindKeyWithId(Session& session, const FullTemplate& key, bool sameClass);
    // Drops the loaded objects that have left the token, and gives storagers for the matches not yet loaded.
    std::vector<std::unique_ptr<Storager>> scanToken(const BaseTemplate& search, bool hwFeatures);

    Slot& slot_;
    std::vector<Entry> objects_;  // in the order of their arrival
};

}  // namespace quorlet
