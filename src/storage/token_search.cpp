// The search over all the stores of a token.
#include <algorithm>
#include <set>
#include <utility>

#include "storage/loaders/pkcs_object_loader.h"
#include "storage/storagers/ef_storager.h"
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
    if (search.isTrue(CKA_TRUSTED)) return join({Trusted, TrustedV2}, {SharedTrusted, Public, PublicV2, SharedPublic});
    if (search.isTrue(CKA_PRIVATE)) return join({General, GeneralV2}, {SharedGeneral});
    return join({General, Public, Trusted, GeneralV2, PublicV2, TrustedV2}, {SharedGeneral, SharedPublic, SharedTrusted});
}

// A write that was cut off can leave an ID listed whose record is missing or damaged. Were such an object kept,
// it would fail every search until the last session is closed.
bool hasSoundRecord(EfStorager& storager) {
    try {
        storager.load(false);
    } catch (const LoadingObjectFailedException& failure) {
        return failure.detail().value_or(status::kFileNotFound) != status::kFileNotFound;
    } catch (const NoLoadingObjectRightsException&) {
    }
    return true;
}

// Each store has a pass: it validates the known storagers of its class, lists its objects, and considers those
// that none of the remaining storagers stands for.
class TokenSearch {
public:
    TokenSearch(Token& token, const BaseTemplate& search, std::span<Storager* const> known)
        : token_{token}, host_{token.host()}, search_{search}, known_{known} {}

    void loadFileBackedObjects() {
        const auto kept = validateStoragers<EfStorager>([](EfStorager& storager) {
            return !isFileBackedKind(storager.kind()) || (storager.exists() && hasSoundRecord(storager));
        });
        std::set<std::pair<StorageKind, ObjectId>> covered;
        for (const EfStorager* storager : kept) covered.emplace(storager->kind(), storager->id());

        const SearchRights rights{host_.isUserLoggedIn(), host_.isSoLoggedIn()};
        for (const StorageKind kind : searchKinds(search_, host_.features().managementFeatures)) {
            // The IDs in the trusted directory of version 2 carry no mark.
            const bool marksTrust = isTrustedKind(kind) && !isStorageKind4to6(kind);
            for (const ObjectId id : candidateIds(token_.directory().Load(kind), search_, marksTrust, rights)) {
                if (!covered.emplace(kind, id).second) continue;
                consider([&] { return token_.makeObjectStorager(id, kind, PkcsObjectLoader{token_, id, kind}.load(false)); });
            }
        }
    }

    SearchResult finish() { return std::move(result_); }

private:
    // Gives the known storagers of class T whose objects are still there, and reports the others.
    template <typename T, typename Test>
    std::vector<T*> validateStoragers(Test isThere) {
        std::vector<T*> kept;
        for (Storager* storager : known_) {
            T* candidate = dynamic_cast<T*>(storager);
            if (!candidate) continue;
            if (isThere(*candidate)) {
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
    // TODO(other-stores): the passes over CryptoPro containers, CRLs, internal trusted certificates,
    // authenticators and protocol contexts, in this order.
    return passes.finish();
}

SearchResult Token::loadHWFeatureObjects(const BaseTemplate& /*search*/, std::span<Storager* const> /*known*/) {
    // TODO(hardware-features): the pass over the feature IDs.
    throw FunctionFailedException{};
}

}  // namespace quorlet
