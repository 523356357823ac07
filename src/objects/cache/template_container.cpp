#include "objects/cache/template_container.h"

#include <utility>

#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "core/exceptions.h"
#include "platform/data_protection.h"

namespace quorlet {
namespace {

// This form never leaves the process, so values keep their native width. The store flag goes with each, or a
// derived value would be written to the token by the next change of the object.
Bytes serialise(const BaseTemplate& attributes) {
    ByteWriter out;
    for (const BaseAttribute& attribute : attributes) {
        const ByteView value = attribute.ValueBytes();
        out.u64le(attribute.Type()).u8(attribute.StoreFlag()).u64le(value.size()).bytes(value);
    }
    return out.take();
}

BaseTemplate deserialise(ByteView bytes) {
    BaseTemplate attributes;
    ByteReader in{bytes, throwing<LoadingObjectFailedException>};
    while (!in.empty()) {
        const auto type = static_cast<CK_ATTRIBUTE_TYPE>(in.u64le());
        const bool stored = in.u8() != 0;
        BaseAttribute attribute =
            BaseAttribute::fromBytes(type, in.take(static_cast<std::size_t>(in.u64le())));
        attribute.SetStoreFlag(stored);
        attributes.Set(std::move(attribute));
    }
    return attributes;
}

}  // namespace

CryptFullTemplate::CryptFullTemplate(const PKCSLoadedObj& object)
    : entropy_{generateUuid()}, class_{object.attributes.ObjectClass()}, keyFileId_{object.keyFileId} {
    auto sealed = platform::protectData(serialise(object.attributes), entropy_);
    if (!sealed) throw StorageException{};
    blob_ = std::move(sealed.bytes);
}

PKCSLoadedObj CryptFullTemplate::open() const {
    const auto clear = platform::unprotectData(blob_, entropy_);
    if (!clear) throw LoadingObjectFailedException{};
    return {FullTemplate{deserialise(clear.bytes), class_}, keyFileId_};
}

}  // namespace quorlet
