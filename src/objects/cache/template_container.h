// Holds a template in memory, either as it is or sealed with the platform's data protection.
#pragma once

#include <cstdint>

#include "core/process_random.h"
#include "objects/templates/full_template.h"

namespace quorlet {

// What a loader of token objects yields.
struct PKCSLoadedObj {
    FullTemplate attributes;
    std::uint16_t keyFileId = 0;  // the file of the key material; 0 when the object has none
};

class FullTemplateContainer {
public:
    virtual ~FullTemplateContainer() = default;
    virtual PKCSLoadedObj open() const = 0;
};

class PlainFullTemplate final : public FullTemplateContainer {
public:
    explicit PlainFullTemplate(PKCSLoadedObj object) : object_{std::move(object)} {}
    PKCSLoadedObj open() const override { return object_; }

private:
    PKCSLoadedObj object_;
};

class CryptFullTemplate final : public FullTemplateContainer {
public:
    // Throws StorageException when the platform cannot seal.
    explicit CryptFullTemplate(const PKCSLoadedObj& object);
    // Throws LoadingObjectFailedException when the platform cannot unseal.
    PKCSLoadedObj open() const override;

private:
    Uuid entropy_;
    Bytes blob_;
    CK_OBJECT_CLASS class_;
    std::uint16_t keyFileId_;
};

}  // namespace quorlet
