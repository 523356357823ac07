// GOST 28147-89, with CryptoPro's key meshing unless that is turned off.
#include <algorithm>

#include "engine/crypter/crypter.h"
#include "engine/crypto/algorithms.h"
#include "engine/orig/asn1_types.h"

namespace quorlet::engine {
namespace {

class Gost89Crypter final : public StreamCrypter {
public:
    explicit Gost89Crypter(const CipherInfo& info) : StreamCrypter{info}, parameterSet_{info.algorithm} {}

    std::unique_ptr<StreamCrypter> clone() const override { return std::make_unique<Gost89Crypter>(*this); }

    int control(EVP_CIPHER_CTX*, int command, int number, void*) override {
        // OpenSSL reads -1 as a control that the cipher does not support.
        if (command != EVP_CTRL_KEY_MESH) return -1;
        // Takes effect when a cipher is next started; one already running keeps the section it
        // began with.
        section_ = number;
        return 1;
    }

    Bytes encodeParameters(EVP_CIPHER_CTX* context) override {
        const auto parameters = asn1::make<GOST_CIPHER_PARAMS>();
        asn1::setBytes(parameters->iv, runningIv(context));
        asn1::setObject(parameters->enc_param_set, parameterSet_);
        return asn1::encode(*parameters);
    }

    void decodeParameters(EVP_CIPHER_CTX* context, ByteView der) override {
        const auto parameters = asn1::decode<GOST_CIPHER_PARAMS>(der, Reason::InvalidArgument);
        const ByteView iv = asn1::bytesOf(parameters->iv);
        // Both checks come before the first assignment, so parameters that are refused leave the
        // parameter set and the IV unchanged.
        require(iv.size() == runningIv(context).size(), Reason::InvalidIvLength);
        // An OID that OpenSSL does not know gives NID_undef.
        const int parameterSet = OBJ_obj2nid(parameters->enc_param_set);
        require(parameterSet != NID_undef, Reason::InvalidCipherParamOid);
        parameterSet_ = parameterSet;
        std::ranges::copy(iv, runningIv(context).begin());
    }

private:
    static constexpr int kUsualSection = -1;
    static constexpr int kNoMeshing = 0;

    void start(EVP_CIPHER_CTX* context) override {
        auto parameters = modeParameters(context);
        // With -1 both fields stay as modeParameters left them. With 0 meshing is turned off and
        // the section size is 0. With 1024 only the section size is changed.
        if (section_ == kNoMeshing) parameters.meshing = QV_CRYPT_MESHING_NONE;
        if (section_ != kUsualSection) parameters.section_size = section_;
        // The parameter set is turned into a cipher id only now, so one that came with ASN.1
        // parameters after the key still counts.
        cipher_.emplace(gost89CipherId(parameterSet_), direction(context), key_, parameters);
    }

    int parameterSet_;
    int section_ = kUsualSection;
};

}  // namespace

std::unique_ptr<Crypter> newGost89Crypter(const CipherInfo& info) {
    return std::make_unique<Gost89Crypter>(info);
}

}  // namespace quorlet::engine
