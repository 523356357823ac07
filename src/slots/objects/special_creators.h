// The creators of the objects that need work on the token before they are stored. Each takes a template that
// has passed ValidateCreateTemplate. What a creator has written stays on the token if the storing then fails.
#pragma once

#include "objects/object.h"

namespace quorlet {

class Session;

// A root of the trusted area, and a certificate that one of the area's certificates has issued.
Object& CreateTrustedCertificate(Session& session, BaseTemplate certificate);
Object& CreateIssuedCertificate(Session& session, BaseTemplate certificate);
// A certificate or a data object whose value goes to the general area.
Object& CreateStorageAreaObject(Session& session, BaseTemplate attributes);
// A CRL that replaces a loaded one has that one's handle.
Object& CreateCrlObject(Session& session, BaseTemplate crl);

Object& CreateAuthenticator(Session& session, BaseTemplate authenticator);
Object& CreateProtocolContext(Session& session, const BaseTemplate& context);

}  // namespace quorlet
