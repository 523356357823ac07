/*
 * Builds and removes RSA paddings, applies the public key, and verifies signatures by combining
 * the two. Raw and PKCS #1 v1.5 verification rebuild the expected block and compare it with the
 * result of the public operation, while PSS leaves the check to OpenSSL because its salt is
 * random. Blocks and results keep the length of the modulus as given, leading zeros included. Only
 * the PSS code has to convert between that length and OpenSSL's own.
 */
#include "operations/primitives/rsa.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>

#include "core/byte_writer.h"
#include "operations/primitives/bignum.h"
#include "operations/primitives/digests.h"

namespace quorlet {
namespace {

using RsaPtr = OpenSslPtr<RSA, RSA_free>;

// The key gets its public half only, which is enough for the PSS functions, as they take just the
// size of the modulus from it. If RSA_new fails, the releases are not reached and the two numbers
// free themselves.
RsaPtr toRsa(const RsaPublicKey& key) {
    RsaPtr rsa{RSA_new()};
    BignumPtr modulus = toBignum(key.modulus);
    BignumPtr exponent = toBignum(key.exponent);
    // With both numbers given, the key takes them over whatever else happens.
    require(rsa && RSA_set0_key(rsa.get(), modulus.release(), exponent.release(), nullptr) == 1,
            CKR_FUNCTION_FAILED);
    return rsa;
}

// OpenSSL's PSS functions take both lengths on trust: the digest's from its algorithm, and the block's from
// the modulus without its leading zeros.
struct Pss {
    Pss(const RsaPublicKey& key, ByteView digest, const CK_RSA_PKCS_PSS_PARAMS& parameters)
        : rsa{toRsa(key)},
          mask{evpMdForMgf(parameters.mgf)},
          hash{evpMdForHashMechanism(parameters.hashAlg)},
          saltLength{opensslLength(parameters.sLen)},
          blockLength{withoutLeadingZeros(key.modulus).size()} {
        // With a digest shorter than hashAlg says, OpenSSL would read past its end. A modulus of
        // zero would leave no room for a block.
        require(blockLength != 0 && std::cmp_equal(digest.size(), EVP_MD_get_size(hash)),
                CKR_FUNCTION_FAILED);
    }

    RsaPtr rsa;
    // Both digests belong to OpenSSL and are not freed here.
    const EVP_MD* mask;
    const EVP_MD* hash;
    // Not negative, since sLen is unsigned and must fit an int. OpenSSL gives negative salt
    // lengths special meanings, which a caller therefore cannot reach.
    int saltLength;
    size_t blockLength;
};

std::optional<Bytes> unpadded(ByteView buffer, int length) {
    // OpenSSL reports bad padding as a negative length. Zero is a valid length and gives an empty
    // message, not a missing one.
    if (length < 0) return std::nullopt;
    return toBytes(buffer.first(length));
}

}  // namespace

// The result points into the argument's bytes, which must outlive it. A number that is all zeros
// gives an empty view.
ByteView withoutLeadingZeros(ByteView number) {
    return {std::ranges::find_if(number, [](uint8_t byte) { return byte != 0; }), number.end()};
}

// Once the leading zeros are gone, the longer number is the larger, and bytes are compared only at
// equal length. So 00 FF is below 01 00, with one byte left against two. Equal numbers give false.
bool bigEndianLess(ByteView a, ByteView b) {
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    return a.size() != b.size() ? a.size() < b.size() : std::ranges::lexicographical_compare(a, b);
}

Bytes leftPadded(ByteView number, size_t length) {
    require(number.size() <= length, CKR_FUNCTION_FAILED);
    return ByteWriter{}.fill(length - number.size()).bytes(number).take();
}

Bytes rsaPkcs1Encode(ByteView content, size_t modulusLength) {
    constexpr uint8_t kHeader[] = {0x00, 0x01};
    constexpr uint8_t kSeparator[] = {0x00};
    // The overhead is the three fixed bytes and at least eight of filler. A 256-byte modulus and
    // 51 bytes of content leave 256 - 2 - 1 - 51 = 202 bytes of filler. Without this check the
    // subtraction below could wrap around.
    require(content.size() + kPkcs1Overhead <= modulusLength, CKR_FUNCTION_FAILED);
    const Bytes filler(modulusLength - sizeof kHeader - sizeof kSeparator - content.size(), 0xFF);
    return concat({kHeader, filler, kSeparator, content});
}

Bytes rsaPssEncode(const RsaPublicKey& key, ByteView digest, const CK_RSA_PKCS_PSS_PARAMS& parameters) {
    const Pss pss{key, digest, parameters};
    Bytes block(pss.blockLength);
    require(RSA_padding_add_PKCS1_PSS_mgf1(pss.rsa.get(), block.data(), digest.data(), pss.hash, pss.mask,
                                           pss.saltLength) == 1,
            CKR_FUNCTION_FAILED);
    // A modulus of 257 bytes with one leading zero has a block of 256, which gets a zero in front
    // here to match the modulus again.
    return leftPadded(block, key.modulus.size());
}

Bytes rsaPkcs1Pad(ByteView message, size_t modulusLength) {
    Bytes block(modulusLength);
    // The filler is random, so the same message gives another block each time. A message longer
    // than the modulus less 11 bytes fails.
    require(RSA_padding_add_PKCS1_type_2(block.data(), opensslLength(block.size()), message.data(),
                                         opensslLength(message.size())) == 1,
            CKR_FUNCTION_FAILED);
    return block;
}

Bytes rsaOaepPad(ByteView message, size_t modulusLength, const CK_RSA_PKCS_OAEP_PARAMS& parameters) {
    Bytes block(modulusLength);
    // OAEP needs room for two digests and two more bytes: with SHA-256 and a 256-byte modulus, 256
    // - 64 - 2 = 190 bytes of message fit.
    require(RSA_padding_add_PKCS1_OAEP_mgf1(
                block.data(), opensslLength(block.size()), message.data(), opensslLength(message.size()),
                nullptr, 0, evpMdForHashMechanism(parameters.hashAlg), evpMdForMgf(parameters.mgf)) == 1,
            CKR_FUNCTION_FAILED);
    return block;
}

std::optional<Bytes> rsaPkcs1Unpad(ByteView block) {
    Bytes message(block.size());
    // This size also stands for the length of the modulus, so the block has to come in full, with
    // its leading zero.
    const int size = opensslLength(block.size());
    return unpadded(message, RSA_padding_check_PKCS1_type_2(message.data(), size, block.data(), size, size));
}

std::optional<Bytes> rsaOaepUnpad(ByteView block, const CK_RSA_PKCS_OAEP_PARAMS& parameters) {
    Bytes message(block.size());
    const int size = opensslLength(block.size());
    return unpadded(message, RSA_padding_check_PKCS1_OAEP_mgf1(
                                 message.data(), size, block.data(), size, size, nullptr, 0,
                                 evpMdForHashMechanism(parameters.hashAlg), evpMdForMgf(parameters.mgf)));
}

Bytes rsaPublicOperation(const RsaPublicKey& key, ByteView input) {
    // An empty or zero modulus is refused here as well, since no number is below zero.
    require(bigEndianLess(input, key.modulus), CKR_DATA_INVALID);
    const OpenSslPtr<BN_CTX, BN_CTX_free> context{BN_CTX_new()};
    const BignumPtr result{BN_new()};
    // BN_bn2binpad fills the whole buffer and puts zeros in front of a short result, so the length
    // does not depend on the value.
    Bytes output(key.modulus.size());
    require(context && result &&
                BN_mod_exp(result.get(), toBignum(input).get(), toBignum(key.exponent).get(),
                           toBignum(key.modulus).get(), context.get()) == 1 &&
                BN_bn2binpad(result.get(), output.data(), opensslLength(output.size())) >= 0,
            CKR_FUNCTION_FAILED);
    return output;
}

bool rsaRawVerify(RsaPadding padding, const RsaPublicKey& key, ByteView content, ByteView signature) {
    const size_t length = key.modulus.size();
    const bool padded = padding == RsaPadding::Pkcs1;
    // A signature out of range or content that is too long can match nothing. It gets false here,
    // before the functions below would throw for it.
    if (!bigEndianLess(signature, key.modulus) || content.size() + (padded ? kPkcs1Overhead : 0) > length) {
        return false;
    }
    return equalBytes(rsaPublicOperation(key, signature),
                      padded ? rsaPkcs1Encode(content, length) : leftPadded(content, length));
}

bool rsaPssVerify(const RsaPublicKey& key, ByteView digest, ByteView signature,
                  const CK_RSA_PKCS_PSS_PARAMS& parameters) {
    if (!bigEndianLess(signature, key.modulus)) return false;
    const Pss pss{key, digest, parameters};
    const Bytes block = rsaPublicOperation(key, signature);
    // The bytes skipped here are zeros, because the result is below the modulus.
    return RSA_verify_PKCS1_PSS_mgf1(pss.rsa.get(), digest.data(), pss.hash, pss.mask,
                                     ByteView{block}.last(pss.blockLength).data(), pss.saltLength) == 1;
}

}  // namespace quorlet
