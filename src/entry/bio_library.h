// The bridge to the fingerprint library, which is loaded on first use and stays until the process ends.
#pragma once

#include <quorlet/pkcs11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/exceptions.h"

namespace quorlet {

using BioResult = std::uint32_t;
// The library takes a byte argument widened to 32 bits.
using BioByte = std::uint32_t;

// One of the library's functions. A misspelt name does not compile.
struct BioEntryPoint {
    static constexpr std::array kNames{
        "BIO_GetVersion",
        "BIO_Initialize",
        "BIO_Finalize",
        "BIO_ListScannersAdapters",
        "BIO_ListScanners",
        "BIO_SetDefaultScanner",
        "BIO_GetFingerprintInfo",
        "BIO_SetFingerprintInit",
        "BIO_SetFingerprintStatus",
        "BIO_SetFingerprintScan",
        "BIO_SetFingerprintScanCancel",
        "BIO_SetFingerprintFinal",
        "BIO_UnblockFingerprint",
        "BIO_Authenticate",
        "BIO_AuthenticateCancel",
        "BIO_Deauthenticate",
    };

    consteval BioEntryPoint(const char* name) {
        while (std::string_view{kNames.at(index)} != name) ++index;
    }

    std::size_t index = 0;
};

// Loads the library if no earlier call succeeded in that; throws Pkcs11Exception if this one does not.
void* findBioFunction(BioEntryPoint entry);

CK_RV bioResultToRv(BioResult result);

template <typename... Arguments>
CK_RV callBioLibrary(BioEntryPoint entry, Arguments... arguments) {
    try {
        const auto function = reinterpret_cast<BioResult (*)(Arguments...)>(findBioFunction(entry));
        return bioResultToRv(function(arguments...));
    } catch (const Pkcs11Exception& failure) {
        return failure.getRv();
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

}  // namespace quorlet
