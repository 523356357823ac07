// Loaders: each knows where one token object lives and turns what it finds there into a template.
#pragma once

#include <new>

#include "core/exceptions.h"
#include "storage/cache/cash_controller.h"

namespace quorlet {

// A load that fails throws a StorageException, upon which a search passes the object over:
// NoLoadingObjectRightsException when the token refuses to show it, else mostly LoadingObjectFailedException.
// Only DeviceRemovedException and a lack of memory end a search.
class TokenObjectLoader : Noncopyable {
public:
    virtual ~TokenObjectLoader() = default;

    // Only a loader whose values are costly to read leaves them out unless asked.
    virtual PKCSLoadedObj load(bool withOnDemandAttributes) = 0;
    // Drops what the caches hold of the object, if anything.
    virtual void uncache() noexcept = 0;
};

// Runs a step of a load and turns whatever does not belong to that contract into `Failure`.
template <typename Failure, typename Step>
auto failingAs(Step step) {
    try {
        return step();
    } catch (const StorageException&) {
        throw;
    } catch (const DeviceRemovedException&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        throw Failure{};
    }
}

// The frame of the loaders whose templates go into the token's template cache.
class CashingLoader : public TokenObjectLoader {
public:
    PKCSLoadedObj load(bool /*withOnDemandAttributes*/) final {
        return failingAs<StorageException>(
            [&] { return cache_.load(key_, [&] { return readFromToken(); }); });
    }
    void uncache() noexcept final { cache_.remove(key_); }

protected:
    CashingLoader(TokenCashController& cache, ObjectKey key) : cache_{cache}, key_{key} {}

private:
    virtual PKCSLoadedObj readFromToken() = 0;

    TokenCashController& cache_;
    ObjectKey key_;
};

}  // namespace quorlet
