// Caches of what was read from a token. An entry is stamped with the token's change counter and counts only
// for a look-up that presents the same value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "objects/cache/template_container.h"

namespace quorlet {

template <typename Key, typename Value>
class ObjCash {
public:
    void store(const Key& key, Value value, std::uint32_t stamp) {
        entries_.insert_or_assign(key, Entry{stamp, std::move(value)});
    }

    // Null on a miss; a stale entry is erased. The pointer lasts until that entry is replaced or erased.
    const Value* at(const Key& key, std::uint32_t stamp) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return nullptr;
        if (found->second.stamp == stamp) return &found->second.value;
        entries_.erase(found);
        return nullptr;
    }

    bool remove(const Key& key) noexcept { return entries_.erase(key) != 0; }
    void clear() noexcept { entries_.clear(); }

    template <typename Predicate>
    void removeIf(Predicate matches) {
        std::erase_if(entries_, [&](const auto& item) { return matches(item.second.value); });
    }

    // Carries the entries that were current before one of the library's own writes over to the new counter.
    void resetEntriesFrom(std::uint32_t bound, std::uint32_t value) noexcept {
        for (auto& [key, entry] : entries_) {
            if (entry.stamp >= bound) entry.stamp = value;
        }
    }

private:
    struct Entry {
        std::uint32_t stamp;
        Value value;
    };
    std::map<Key, Entry> entries_;
};

using ObjectKey = std::uint64_t;

// `kind` is the number of a storage kind.
ObjectKey makeStorageId(std::uint16_t id, std::uint32_t kind);
ObjectKey makeCryptoProStorageId(std::uint16_t keyId, std::uint16_t container);

// The template cache of one token. Private templates are held sealed; a key has at most one entry.
class PKCSObjCash {
public:
    // Throws StorageException when sealing fails; the key's old entry is gone even then.
    void store(ObjectKey key, const PKCSLoadedObj& object, std::uint32_t stamp);
    // Nothing on a miss, or when a sealed entry cannot be opened.
    std::optional<PKCSLoadedObj> load(ObjectKey key, std::uint32_t stamp);
    bool remove(ObjectKey key) noexcept { return entries_.remove(key); }
    void resetEntriesFrom(std::uint32_t bound, std::uint32_t value) noexcept {
        entries_.resetEntriesFrom(bound, value);
    }
    // Drops the sealed templates: all of them, or only those that are not trusted. Plain ones stay.
    void clear(bool all) noexcept;

private:
    enum class Protection { Plain, Private, PrivateTrusted };
    struct Entry {
        Protection protection;
        std::unique_ptr<FullTemplateContainer> container;
    };

    static Protection protectionFor(const FullTemplate& object);

    ObjCash<ObjectKey, Entry> entries_;
};

}  // namespace quorlet
