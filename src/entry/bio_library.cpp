/*
 * Loads the library on the first look-up, resolves every name in BioEntryPoint::kNames to an
 * address and checks the version before any address is handed out. Later look-ups only read an
 * array, at the index that BioEntryPoint worked out at compile time. Failures while loading are
 * thrown as Pkcs11Exception, which callBioLibrary turns into a return code. The library's own
 * result codes become a CK_RV through one table, for the version check as for the forwarded calls.
 */
#include "entry/bio_library.h"

#include <quorlet/pkcs11_bio.h>

#include <utility>

#include "platform/process.h"
#include "platform/shared_library.h"

namespace quorlet {
namespace {

// Searched and not indexed, because the codes have a gap: 29 is followed by 257.
constexpr std::pair<BioResult, CK_RV> kResults[] = {
    {0, CKR_OK},
    {1, CKR_VENDOR_BIO_1},
    {2, CKR_VENDOR_BIO_2},
    {3, CKR_GENERAL_ERROR},
    {4, CKR_ARGUMENTS_BAD},
    {5, CKR_BUFFER_TOO_SMALL},
    {6, CKR_VENDOR_BIO_6},
    {7, CKR_VENDOR_BIO_7},
    {8, CKR_VENDOR_BIO_8},
    {9, CKR_VENDOR_BIO_9},
    {10, CKR_VENDOR_BIO_10},
    {11, CKR_VENDOR_BIO_11},
    {12, CKR_VENDOR_BIO_12},
    {13, CKR_VENDOR_BIO_13},
    {14, CKR_VENDOR_BIO_14},
    {15, CKR_VENDOR_BIO_15},
    {16, CKR_VENDOR_BIO_16},
    {17, CKR_VENDOR_BIO_17},
    {18, CKR_VENDOR_BIO_18},
    {19, CKR_VENDOR_BIO_19},
    {20, CKR_FUNCTION_CANCELED},
    {21, CKR_VENDOR_BIO_21},
    {22, CKR_VENDOR_BIO_22},
    {23, CKR_VENDOR_BIO_23},
    {24, CKR_PIN_INCORRECT},
    {25, CKR_PIN_INVALID},
    {26, CKR_PIN_EXPIRED},
    {27, CKR_PIN_LOCKED},
    {28, CKR_USER_ALREADY_LOGGED_IN},
    {29, CKR_VENDOR_BIO_29},
    {257, CKR_VENDOR_BIO_257},
    {258, CKR_VENDOR_BIO_258},
    {259, CKR_VENDOR_BIO_259},
};

class BioLibrary {
public:
    BioLibrary() : library_{platform::SharedLibrary::loadByName(kName)} {
        if (!library_) throw Pkcs11Exception{CKR_LIBRARY_LOAD_FAILED};
        for (std::size_t i = 0; i < functions_.size(); ++i) {
            functions_[i] = library_->findSymbol(BioEntryPoint::kNames[i]);
            // One missing symbol refuses the whole library, so function() has no null to return
            // later.
            if (!functions_[i]) throw Pkcs11Exception{CKR_LIBRARY_LOAD_FAILED};
        }
        // Has to follow the loop, since it calls through functions_.
        checkVersion();
        // The library is given the module's function lists, and keeps them.
        platform::pinModule();
    }

    void* function(BioEntryPoint entry) const { return functions_[entry.index]; }

private:
    static constexpr const char* kName = "biolib";
    static constexpr std::uint32_t kSupportedVersion = 1;

    struct Version {
        std::uint32_t major;
        std::uint32_t details[2];
    };

    void checkVersion() const {
        const auto getVersion = reinterpret_cast<BioResult (*)(Version*)>(function("BIO_GetVersion"));
        Version version{};
        if (const auto rv = bioResultToRv(getVersion(&version)); rv != CKR_OK) throw Pkcs11Exception{rv};
        if (version.major != kSupportedVersion) throw Pkcs11Exception{CKR_FUNCTION_NOT_SUPPORTED};
    }

    std::optional<platform::SharedLibrary> library_;
    std::array<void*, BioEntryPoint::kNames.size()> functions_{};
};

}  // namespace

// If the constructor throws, the static stays uninitialised and the next call tries again.
void* findBioFunction(BioEntryPoint entry) {
    // Never destroyed: the host's threads and exit handlers may call in after the static destructors have
    // run.
    static const BioLibrary& library = *new BioLibrary;
    return library.function(entry);
}

CK_RV bioResultToRv(BioResult result) {
    for (const auto& [known, rv] : kResults) {
        if (known == result) return rv;
    }
    // A code without a row, such as 30, ends here.
    return CKR_FUNCTION_FAILED;
}

}  // namespace quorlet
