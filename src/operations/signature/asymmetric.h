// Signatures with key pairs. Only the token signs. It also verifies with its own GOST keys; every other
// verification runs in software.
#pragma once

#include <memory>

#include "operations/signature/sign_operation.h"

namespace quorlet {

std::unique_ptr<SignOperation> createAsymmetricSignOperation(SignatureRequest request);
std::unique_ptr<VerifyOperation> createAsymmetricVerifyOperation(SignatureRequest request);

}  // namespace quorlet
