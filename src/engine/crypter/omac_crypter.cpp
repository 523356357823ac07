// CTR-ACPKM with an OMAC over the plaintext. The context's IV is the UKM: the counter's IV, and the seed
// with which the two keys are derived from the given one.
#include <openssl/x509.h>

#include <algorithm>

#include "engine/crypter/crypter.h"
#include "engine/orig/asn1_types.h"
#include "engine/util/callback.h"

namespace quorlet::engine {
namespace {

// The unprotected CMS attribute that carries the tag.
constexpr char kTagAttribute[] = "1.2.643.7.1.0.6.1.1";

using Attributes = STACK_OF(X509_ATTRIBUTE);
using Block = SecureArray<QV_CRYPT_MAX_BLOCK_SIZE>;

class OmacCrypter final : public StreamCrypter {
public:
    explicit OmacCrypter(const CipherInfo& info) : StreamCrypter{info}, section_{info.acpkmSection} {}

    std::unique_ptr<StreamCrypter> clone() const override {
        auto copy = std::make_unique<OmacCrypter>(*this);
        // A tag belongs to one message's end, so the copy starts without it. A copy that decrypts
        // must be given its tag again.
        copy->tag_.fill(0);
        return copy;
    }

    std::size_t update(EVP_CIPHER_CTX* context, ByteView in, std::uint8_t* out) override {
        // Starting comes first even for the final call, because it also makes the MAC. A message
        // without data thus still gets a tag.
        const bool encrypting = started(context).direction() == Direction::Encrypt;
        // OpenSSL's final call.
        if (in.data() == nullptr) {
            encrypting ? makeTag() : checkTag();
            return 0;
        }
        // An empty piece with a real pointer is not the end of the message and must not touch the
        // tag.
        if (in.empty()) return 0;
        // The MAC covers the plaintext. It reads the input before encryption and the output after
        // decryption, so that both work when input and output are the same buffer.
        if (encrypting) mac_->update(in);
        cipher_->update(in, out);
        if (!encrypting) mac_->update({out, in.size()});
        return in.size();
    }

    int control(EVP_CIPHER_CTX*, int command, int number, void* pointer) override {
        const int tagSize = static_cast<int>(tag().size());
        switch (command) {
        case EVP_CTRL_AEAD_GET_TAG:
            // The size must match exactly: 8 bytes for Magma, 16 for Kuznyechik. Shortened tags
            // are refused.
            require(number == tagSize && pointer != nullptr);
            std::ranges::copy(tag(), static_cast<std::uint8_t*>(pointer));
            return 1;
        // When decrypting, the tag must be set before the final call, which compares it.
        case EVP_CTRL_AEAD_SET_TAG:
            require(number == tagSize && pointer != nullptr);
            std::ranges::copy(viewOf(pointer, tagSize), tag_.begin());
            return 1;
        case EVP_CTRL_AEAD_TLS1_AAD:
            // This is how OpenSSL's PKCS#12 code asks for the size of the tag.
            require(number == 0 && pointer != nullptr);
            *static_cast<int*>(pointer) = tagSize;
            return 1;
        case EVP_CTRL_KEY_MESH:
            return setOrGet(section_, number, pointer);
        case EVP_CTRL_PROCESS_UNPROTECTED: {
            const ObjectPtr name{nonNull(OBJ_txt2obj(kTagAttribute, 1))};
            auto* attributes = static_cast<Attributes*>(pointer);
            // CMS passes 0 when it decrypts and needs the tag read from the attributes, and 1 when
            // it has encrypted and wants it added.
            const bool done =
                number == 0 ? readTag(attributes, name.get()) : writeTag(attributes, name.get());
            return done ? 1 : -1;
        }
        default:
            return 0;
        }
    }

    Bytes encodeParameters(EVP_CIPHER_CTX* context) override {
        return asn1::encodeCipherUkm(runningIv(context));
    }

    void decodeParameters(EVP_CIPHER_CTX* context, ByteView der) override {
        // Without a key, init replaces just the IV, so a key that was set earlier is kept.
        init(context, nullptr, asn1::decodeCipherUkm(der, info_.ivSize).data());
    }

private:
    MutableByteView tag() { return {tag_.data(), qv_crypt_cipher_block_size(info_.algorithm)}; }

    void start(EVP_CIPHER_CTX* context) override {
        // Tells a missing key apart from other failures before any key is derived.
        require(!key_.empty(), Reason::CryptNotInitialized);
        // The seed is the end of the IV and the counter's part is its beginning. Of Magma's 12
        // bytes, 4 go to the counter and 8 to the seed, so the length below is cut by the seed's
        // size.
        const TwinKey keys = kdfTree(key_, runningIv(context).last<kKdfTreeSeedSize>());
        auto parameters = modeParameters(context);
        parameters.meshing = QV_CRYPT_MESHING_ACPKM;
        parameters.section_size = section_;
        parameters.iv_length -= kKdfTreeSeedSize;
        // The second derived key is for the MAC and the first for the cipher. Both sides must
        // split them alike, or no tag would match.
        mac_.emplace(info_.algorithm, ByteView{keys}.last(QV_CRYPT_KEY_SIZE));
        cipher_.emplace(info_.algorithm, direction(context), ByteView{keys}.first(QV_CRYPT_KEY_SIZE),
                        parameters);
    }

    // The tag is the MAC under the key stream that follows the data.
    void makeTag() {
        // The MAC is written to the tag and then encrypted in place. This must follow the last
        // data, as the key stream's position depends on it.
        mac_->finish(tag());
        cipher_->update(tag(), tag().data());
    }

    // Decrypts the received tag in place, so it serves for one check only. What update has written
    // counts as verified only once this has passed.
    void checkTag() {
        Block expected;
        mac_->finish({expected.data(), tag().size()});
        cipher_->update(tag(), tag().data());
        // CRYPTO_memcmp takes the same time wherever the bytes differ.
        require(CRYPTO_memcmp(expected.data(), tag().data(), tag().size()) == 0);
    }

    bool readTag(const Attributes* attributes, const ASN1_OBJECT* name) {
        constexpr int kOneAttributeWithOneValue = -3;
        // Gives null if the attribute is absent, occurs twice, has several values or is no octet
        // string.
        const auto* value = static_cast<const ASN1_STRING*>(
            X509at_get0_data_by_OBJ(attributes, name, kOneAttributeWithOneValue, V_ASN1_OCTET_STRING));
        if (value == nullptr || asn1::bytesOf(value).size() != tag().size()) return false;
        std::ranges::copy(asn1::bytesOf(value), tag_.begin());
        return true;
    }

    bool writeTag(Attributes* attributes, const ASN1_OBJECT* name) {
        // OpenSSL would create a missing list, but only this function's own pointer would get it,
        // so a null list is refused.
        return attributes != nullptr &&
               X509at_add1_attr_by_OBJ(&attributes, name, V_ASN1_OCTET_STRING, tag().data(),
                                       static_cast<int>(tag().size())) != nullptr;
    }

    int section_;
    // Made together with the cipher.
    std::optional<Mac> mac_;
    // Has room for the largest block; tag() gives the part in use. It holds the result after
    // encryption and the expected tag before the end of decryption.
    Block tag_;
};

}  // namespace

std::unique_ptr<Crypter> newOmacCrypter(const CipherInfo& info) {
    return std::make_unique<OmacCrypter>(info);
}

}  // namespace quorlet::engine
