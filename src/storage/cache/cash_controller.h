// Ties a cache to the change counter that says whether its entries still count.
#pragma once

#include <optional>
#include <type_traits>

#include "objects/cache/object_cache.h"
#include "storage/cache/cash_counter.h"

namespace quorlet {

template <typename Key, typename Value, typename Cache = ObjCash<Key, Value>>
class CashController final : Noncopyable, Revalidatable {
public:
    explicit CashController(CashCounter& counter) : counter_{counter} { counter.addListener(*this); }

    // The cached value, or else the one that `read` gets from the token.
    template <typename Reader>
    Value load(const Key& key, Reader read) {
        if (auto cached = find(key)) return std::move(*cached);
        Value value = read();
        store(key, value);
        return value;
    }

    // What cannot be cached is read again when next needed, so this does not fail.
    void store(const Key& key, const Value& value) {
        remove(key);
        const auto stamp = counter_.getCounter();
        if (!stamp || !mayCache(value)) return;
        try {
            cache_.store(key, value, *stamp);
        } catch (const StorageException&) {
        }
    }

    void remove(const Key& key) noexcept { cache_.remove(key); }
    Cache& cache() { return cache_; }

private:
    static constexpr bool kHoldsTemplates = std::is_same_v<Cache, PKCSObjCash>;

    std::optional<Value> find(const Key& key) {
        const auto stamp = counter_.getCounter();
        if (!stamp) return std::nullopt;
        if constexpr (kHoldsTemplates) {
            return cache_.load(key, *stamp);
        } else {
            const Value* value = cache_.at(key, *stamp);
            return value ? std::optional{*value} : std::nullopt;
        }
    }

    // What a guarded data object shows depends on rights that come and go without moving the counter.
    static bool mayCache(const Value& value) {
        if constexpr (kHoldsTemplates) {
            return value.attributes.ObjectClass() != CKO_DATA || !value.attributes.AuthenticatorId();
        }
        return true;
    }

    void revalidate(std::uint32_t lastSeen, std::uint32_t current) noexcept override {
        cache_.resetEntriesFrom(lastSeen, current);
    }

    CashCounter& counter_;
    Cache cache_;
};

using TokenCashController = CashController<ObjectKey, PKCSLoadedObj, PKCSObjCash>;

}  // namespace quorlet
