// The search over all the stores of a token.
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "protocol/files/token_tree.h"
#include "storage/loaders/pkcs_object_loader.h"
#include "storage/storagers/cryptopro_storager.h"
#include "storage/storagers/hw_feature_storager.h"
#include "storage/storagers/internal_storagers.h"
#include "storage/storagers/storage_area_storagers.h"
#include "storage/token.h"

namespace quorlet {
namespace {

// In the order of the results.
std::vector<StorageKind> searchKinds(const BaseTemplate& search, bool hasStorageArea) {
    using enum StorageKind;
    using Kinds = std::vector<StorageKind>;
    const auto join = [&](Kinds always, const Kinds& withStorageArea) {
        if (hasStorageArea) always.insert(always.end(), withStorageArea.begin(), withStorageArea.end());
        return always;
    };
    if (search.isTrue(CKA_TRUSTED))
        return join({Trusted, TrustedV2}, {SharedTrusted, Public, PublicV2, SharedPublic});
    if (search.isTrue(CKA_PRIVATE)) return join({General, GeneralV2}, {SharedGeneral});
    return join({General, Public, Trusted, GeneralV2, PublicV2, TrustedV2},
                {SharedGeneral, SharedPublic, SharedTrusted});
}

// A write that was cut off can leave an ID listed whose record is missing or damaged. Were such an object
// kept, it would fail every search until the last session is closed.
bool hasSoundRecord(Storager& storager) {
    try {
        storager.load(false);
    } catch (const StorageException& failure) {
        return failure.detail().value_or(status::kFileNotFound) != status::kFileNotFound;
    }
    return true;
}

bool isSound(Storager& storager) {
    return storager.exists() && hasSoundRecord(storager);
}

template <typename T, typename Id>
bool hasId(const std::vector<T*>& storagers, Id id) {
    return std::ranges::count(storagers, id, &T::id) != 0;
}

// Each store has a pass: it validates the known storagers of its class, lists its objects, and considers
// those that none of the remaining storagers stands for.
class TokenSearch {
public:
    TokenSearch(Token& token, const BaseTemplate& search, std::span<Storager* const> known)
        : token_{token}, host_{token.host()}, search_{search}, known_{known} {}

    void loadFileBackedObjects() {
        const auto kept = validateStoragers<EfStorager>([](EfStorager& storager) {
            if (!isFileBackedKind(storager.kind())) return true;
            storager.refreshDirectoryOffset();
            return isSound(storager);
        });
        std::set<std::pair<StorageKind, ObjectId>> covered;
        for (const EfStorager* storager : kept) covered.emplace(storager->kind(), storager->id());

        const SearchRights rights{host_.isUserLoggedIn(), host_.isSoLoggedIn()};
        for (const StorageKind kind : searchKinds(search_, host_.features().managementFeatures)) {
            // The IDs in the trusted directory of version 2 carry no mark.
            const bool marksTrust = isTrustedKind(kind) && !isStorageKind4to6(kind);
            for (const ObjectId id :
                 candidateIds(token_.directory().Load(kind), search_, marksTrust, rights)) {
                if (!covered.emplace(kind, id).second) continue;
                consider([&] {
                    return token_.makeObjectStorager(id, kind, token_.directory().offsetOf(id, kind),
                                                     PkcsObjectLoader{token_, id, kind}.load(false));
                });
            }
        }
    }

    void loadCryptoProObjects() {
        const auto kept = validateStoragers<CryptoProStorager>(isSound);
        for (const FileId container : token_.cryptoProContainers().listContainerIds()) {
            auto keptHere = kept;
            std::erase_if(keptHere, [&](const auto* storager) { return storager->container() != container; });
            // A container whose objects are still valid has not changed since it was read.
            if (keptHere.empty() && !token_.cryptoProContainers().loadContainer(container)) continue;
            for (const CryptoProObject& object : kCryptoProObjects) {
                if (object.objectClass == CKO_PRIVATE_KEY && !host_.isUserLoggedIn()) continue;
                if (!mayFind(object.objectClass) || hasId(keptHere, object.index)) continue;
                consider([&] { return std::make_unique<CryptoProStorager>(token_, container, object); });
            }
        }
    }

    void loadCrlObjects() {
        loadStore<CrlStorager>(CKO_DATA, [&] { return loadCrlKeys(token_); });
    }

    void loadTrustedCertObjects() {
        loadStore<InternalTrustedCertStorager>(CKO_CERTIFICATE,
                                               [&] { return list(TokenDirectory::TrustedCertificates); });
    }

    void loadAuthenticatorObjects() {
        loadStore<AuthenticatorStorager>(CKO_VENDOR_AUTHENTICATOR, [&] {
            Bytes numbers = list(TokenDirectory::LocalPins);
            if (numbers.size() > kLastLocalReference) throw ApduException{0, CKR_DEVICE_ERROR};
            std::erase_if(numbers, [](std::uint8_t number) { return number < kFirstLocalReference; });
            return numbers;
        });
    }

    void loadProtocolContextObjects() {
        loadStore<ProtocolContextStorager>(CKO_VENDOR_PROTOCOL_CONTEXT,
                                           [&] { return list(TokenDirectory::Root); });
    }

    void loadHWFeatureObjects() {
        const auto kept = validateStoragers<HWFeatureStorager>(&Storager::exists);
        considerOthers(kept, featuresToSearch(search_));
    }

    SearchResult finish() { return std::move(result_); }

private:
    bool mayFind(CK_OBJECT_CLASS objectClass) const {
        return search_.getAttribute<CKA_CLASS>().value_or(objectClass) == objectClass;
    }

    Bytes list(TokenDirectory directory) {
        return host_.checked(listTokenDirectory(host_.channel(), directory)).orThrow(CKR_DEVICE_ERROR);
    }

    // The pass over a store of one class. Its listing is not cached, so a search for another class does
    // without.
    template <typename T, typename Lister>
    void loadStore(CK_OBJECT_CLASS objectClass, Lister listIds) {
        const auto kept = validateStoragers<T>(isSound);
        if (mayFind(objectClass)) considerOthers(kept, listIds());
    }

    // A listing may name a number twice, for a file and for a subdirectory.
    template <typename T, typename Ids>
    void considerOthers(const std::vector<T*>& kept, const Ids& ids) {
        std::set<typename Ids::value_type> seen;
        for (const auto id : ids) {
            if (hasId(kept, id) || !seen.insert(id).second) continue;
            consider([&] { return std::make_unique<T>(token_, id); });
        }
    }

    // Gives the known storagers of class T whose objects are still there, and reports the others.
    template <typename T, typename Test>
    std::vector<T*> validateStoragers(Test isThere) {
        std::vector<T*> kept;
        for (Storager* storager : known_) {
            T* candidate = dynamic_cast<T*>(storager);
            if (!candidate) continue;
            if (std::invoke(isThere, *candidate)) {
                kept.push_back(candidate);
            } else {
                storager->uncache();
                result_.removed.push_back(storager);
            }
        }
        return kept;
    }

    template <typename Factory>
    void consider(Factory makeStorager) {
        try {
            std::unique_ptr<Storager> storager = makeStorager();
            if (storager->load(HasOnDemandAttribute(search_)).Matches(search_)) {
                result_.created.push_back(std::move(storager));
            }
        } catch (const StorageException&) {
            // One object that cannot be read must not hide the others.
        }
    }

    Token& token_;
    TokenHost& host_;
    const BaseTemplate& search_;
    std::span<Storager* const> known_;
    SearchResult result_;
};

}  // namespace

SearchResult Token::LoadMatchingObjects(const BaseTemplate& search, std::span<Storager* const> known) {
    TokenSearch passes{*this, search, known};
    passes.loadFileBackedObjects();
    const DeviceFeatures& features = host_.features();
    if (!features.isLightFamily()) {
        passes.loadCryptoProObjects();
        if (features.managementFeatures) passes.loadCrlObjects();
    }
    if (features.trustedStorage) passes.loadTrustedCertObjects();
    if (features.supportsAuthenticator()) passes.loadAuthenticatorObjects();
    if (!features.codeList().empty()) passes.loadProtocolContextObjects();
    return passes.finish();
}

SearchResult Token::loadHWFeatureObjects(const BaseTemplate& search, std::span<Storager* const> known) {
    TokenSearch passes{*this, search, known};
    passes.loadHWFeatureObjects();
    return passes.finish();
}

}  // namespace quorlet
