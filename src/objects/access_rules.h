// Who may create, change or destroy an object, judged from a snapshot of the session's rights.
#pragma once

#include <cstdint>
#include <set>

namespace quorlet {

class BaseTemplate;

enum class LoginRole : std::uint8_t { Nobody = 0, SecurityOfficer = 1, User = 2 };

// All that the access rules need to know of the calling session.
struct SessionAccess {
    bool readOnly = true;
    LoginRole role = LoginRole::Nobody;
    std::set<std::uint16_t> authenticators{};  // those authenticated on the slot at present
};

// Each check throws AccessFailedException (CKR_SESSION_READ_ONLY or CKR_USER_NOT_LOGGED_IN) when it refuses.

// An officer object is one that only the security officer may write.
void CheckObjectAccess(const SessionAccess& access, bool tokenObject, bool privateObject, bool officerObject);

// Whether the session may create, change or destroy an object with these attributes. With
// `checkAuthenticator`, an object that names an authenticator needs it authenticated; a number that no
// authenticator can have is CKR_ARGUMENTS_BAD.
void CheckCreateAccess(const SessionAccess& access, const BaseTemplate& object, bool checkAuthenticator);

}  // namespace quorlet
