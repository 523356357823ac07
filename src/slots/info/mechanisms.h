// Which mechanisms a token offers, and with which key sizes and flags. Nothing here talks to the token.
#pragma once

#include <quorlet/pkcs11.h>

#include <optional>
#include <vector>

namespace quorlet {

struct DeviceFeatures;

std::vector<CK_MECHANISM_TYPE> getMechanismList(const DeviceFeatures& token);

// For the listed mechanisms only: the first gives nothing for any other, the second throws
// CKR_MECHANISM_INVALID.
std::optional<CK_MECHANISM_INFO> findMechanismInfo(const DeviceFeatures& token, CK_MECHANISM_TYPE type);
CK_MECHANISM_INFO getMechanismInfo(const DeviceFeatures& token, CK_MECHANISM_TYPE type);

// Whether the token admits the mechanism: a listed one, or CKM_AES_CMAC, which is usable but never listed.
bool admitsMechanism(const DeviceFeatures& token, CK_MECHANISM_TYPE type);

}  // namespace quorlet
