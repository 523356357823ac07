// Magma and Kuznyechik in the modes of GOST R 34.13-2015 and in CTR-ACPKM, with TLSTREE.
#include <algorithm>
#include <cstring>

#include "engine/crypter/crypter.h"
#include "engine/orig/asn1_types.h"
#include "engine/util/callback.h"

namespace quorlet::engine {
namespace {

class Gost3412Crypter final : public StreamCrypter {
public:
    explicit Gost3412Crypter(const CipherInfo& info) : StreamCrypter{info}, section_{info.acpkmSection} {}

    std::unique_ptr<StreamCrypter> clone() const override { return std::make_unique<Gost3412Crypter>(*this); }

    void init(EVP_CIPHER_CTX* context, const std::uint8_t* key, const std::uint8_t* iv) override {
        if (iv != nullptr) std::memmove(initialIv(context).data(), iv, info_.ivSize);
        StreamCrypter::init(context, key, iv);
    }

    int control(EVP_CIPHER_CTX* context, int command, int number, void* pointer) override {
        switch (command) {
        case EVP_CTRL_TLSTREE:
            // The number is 1 if the caller has advanced its sequence number already.
            require((number == 0 || number == 1) && pointer != nullptr, Reason::InvalidArgument);
            startRecord(context, readBigEndian(viewOf(pointer, TlsTree::kSequenceNumberSize)) - number);
            return 1;
        case EVP_CTRL_KEY_MESH:
            require(isAcpkm(), Reason::FunctionNotPermitted);
            require(setOrGet(section_, number, pointer), Reason::InvalidArgument);
            return 1;
        default:
            report(Reason::UnknownControl);
            return -1;
        }
    }

    // The UKM is the IV and a seed that only the ciphers with a MAC have use for.
    Bytes encodeParameters(EVP_CIPHER_CTX* context) override {
        Bytes ukm(info_.ivSize + kKdfTreeSeedSize);
        std::ranges::copy(initialIv(context), ukm.begin());
        useCmsSection();
        return asn1::encodeCipherUkm(ukm);
    }

    void decodeParameters(EVP_CIPHER_CTX* context, ByteView der) override {
        init(context, nullptr, asn1::decodeCipherUkm(der, info_.ivSize + kKdfTreeSeedSize).data());
        useCmsSection();
    }

private:
    bool isAcpkm() const { return info_.acpkmSection != 0; }

    void useCmsSection() {
        section_ = info_.nid == NID_magma_ctr_acpkm ? kMagmaCmsSection : kKuznyechikCmsSection;
    }

    MutableByteView initialIv(EVP_CIPHER_CTX* context) const {
        // OpenSSL leaves it to a cipher with a custom IV to fill this, yet has no other way to it.
        return {const_cast<std::uint8_t*>(EVP_CIPHER_CTX_original_iv(context)), runningIv(context).size()};
    }

    void setKey(ByteView key) override {
        tree_.emplace(info_.algorithm, key);
        StreamCrypter::setKey(key);
    }

    void startRecord(EVP_CIPHER_CTX* context, std::uint64_t sequenceNumber) {
        require(tree_.has_value(), Reason::CryptNotInitialized);
        StreamCrypter::setKey(tree_->derive(sequenceNumber));
        writeBigEndian(readBigEndian(initialIv(context)) + sequenceNumber, runningIv(context));
    }

    void start(EVP_CIPHER_CTX* context) override {
        auto parameters = modeParameters(context);
        if (isAcpkm()) {
            parameters.meshing = QV_CRYPT_MESHING_ACPKM;
            parameters.section_size = section_;
        }
        cipher_.emplace(info_.algorithm, direction(context), key_, parameters);
    }

    int section_;
    std::optional<TlsTree> tree_;
};

}  // namespace

std::unique_ptr<Crypter> newGost3412Crypter(const CipherInfo& info) {
    return std::make_unique<Gost3412Crypter>(info);
}

}  // namespace quorlet::engine
