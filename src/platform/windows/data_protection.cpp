/*
 * Encrypts and decrypts small secrets with the Windows data protection API. Both directions wrap
 * their inputs as blobs, let the API allocate the output, and copy that into a SecureBytes before
 * the API's buffer is wiped and freed.
 */
#include "platform/data_protection.h"

#include <windows.h>

#include <wincrypt.h>

namespace quorlet::platform {
namespace {

using ByteView = std::span<const std::uint8_t>;

// The API refuses a null pointer even with a length of 0, and never writes through this one.
DATA_BLOB inputBlob(ByteView bytes) {
    static constexpr BYTE kNothing = 0;
    return {bytes.size(), const_cast<BYTE*>(bytes.empty() ? &kNothing : bytes.data())};
}

// Owns the buffer that the API allocates. Copying is deleted because two owners would free the
// same memory twice.
struct OutputBlob : DATA_BLOB {
    OutputBlob() : DATA_BLOB{} {}
    OutputBlob(const OutputBlob&) = delete;
    OutputBlob& operator=(const OutputBlob&) = delete;
    ~OutputBlob() {
        if (pbData == nullptr) return;
        // The wipe must come before LocalFree, after which the memory is no longer ours to touch.
        secureZero(pbData, cbData);
        LocalFree(pbData);
    }

    ProtectionResult result(BOOL succeeded) const {
        if (succeeded && pbData != nullptr) return {.bytes = SecureBytes(pbData, pbData + cbData)};
        const DWORD error = GetLastError();
        // A failure without an error code still gets a nonzero one, so it cannot pass for success.
        return {.error = error != 0 ? error : DWORD{ERROR_INVALID_DATA}};
    }
};

}  // namespace

ProtectionResult protectData(ByteView clear, ByteView entropy) {
    DATA_BLOB in = inputBlob(clear);
    DATA_BLOB salt = inputBlob(entropy);
    OutputBlob out;
    // The API call is the argument, so `out` is filled before result() looks at it.
    return out.result(CryptProtectData(&in, L"", &salt, nullptr, nullptr, 0, &out));
}

ProtectionResult unprotectData(ByteView blob, ByteView entropy) {
    DATA_BLOB in = inputBlob(blob);
    DATA_BLOB salt = inputBlob(entropy);
    OutputBlob out;
    return out.result(CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, 0, &out));
}

}  // namespace quorlet::platform
