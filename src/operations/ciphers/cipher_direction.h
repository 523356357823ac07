// Which way a cipher runs.
#pragma once

#include <quorlet/pkcs11.h>

namespace quorlet {

enum class CipherDirection { Encrypt, Decrypt };

// The code for an input whose length the cipher does not take.
constexpr CK_RV lengthError(CipherDirection direction) {
    return direction == CipherDirection::Encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
}

}  // namespace quorlet
