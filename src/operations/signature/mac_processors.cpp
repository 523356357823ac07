/*
 * Computes HMACs and cipher MACs piece by piece, either in the module through qv_crypt or on the
 * token when the key is stored there. createMacProcessor picks the processor from the mechanism's
 * table row and the key's place. Data then enters through update() in pieces of any size, and
 * finish() gives the result once. The token processors work under an EnvironmentLease, which they
 * tell when a chain of commands opens and closes. Their destructors rely on that record to end a
 * chain that was started but never finished.
 */
#include <algorithm>

#include "objects/key_types.h"
#include "operations/base/environment_lease.h"
#include "operations/base/hold_back_buffer.h"
#include "operations/mechanisms/mechanism_table.h"
#include "operations/primitives/gost.h"
#include "operations/signature/data_processors.h"
#include "protocol/crypto/digests.h"
#include "protocol/crypto/security_environment.h"
#include "qv_crypt/owners.h"
#include "slots/slot.h"

namespace quorlet {
namespace {

// GOST 28147-89 defines no MAC of nothing; peers expect zeros.
bool macOfNothingIsZero(const Mechanism& mac) {
    return mac.type == CKM_GOST28147_MAC;
}

// The hash is looked up here, not in the callback, so the callback holds only copies and does not
// depend on `hmac` staying alive. The row must have a digest, as it is dereferenced unchecked.
EnvironmentLease::Setup hmacEnvironment(const Mechanism& hmac, uint8_t key) {
    const HashParamset hash = hashParamsetFromMechanism(*hmac.digest);
    return [=](CardChannel& card) { throwIfFailed(mseSetC1B4(card, key, hash)); };
}

// Both arguments are captured by value, so the lease can run this after the caller has returned. A
// twin key takes the command that also names the algorithm. Any status other than kOk becomes the
// matching PKCS#11 error.
EnvironmentLease::Setup macEnvironment(uint8_t key, bool twinKey) {
    return [=](CardChannel& card) {
        const ApduStatus outcome = twinKey ? mseSetMacWithAlgorithm(card, key) : mseSetMac(card, key);
        if (outcome != status::kOk) throw Pkcs11Exception{statusWordToCkr(outcome)};
    };
}

class HmacSwDataProcessor final : public SignVerifyDataProcessor {
public:
    HmacSwDataProcessor(qv_crypt_ctx* context, const Mechanism& hmac, ByteView key)
        : length_{hmac.outputLength} {
        const uint32_t hash = qvCryptHashId(hashParamsetFromMechanism(*hmac.digest));
        requireSuccess(qv_crypt_hmac_create(context, hash, qv_crypt::out(hmac_)));
        requireSuccess(qv_crypt_hmac_init(hmac_.get(), key.data(), key.size()));
    }

    void update(ByteView data) override { qv_crypt_hmac_update(hmac_.get(), data.data(), data.size()); }

    // `length` goes in as the room available. The result keeps the table's full output length,
    // whatever the library writes back there.
    Bytes finish() override {
        Bytes value(length_);
        size_t length = value.size();
        requireSuccess(qv_crypt_hmac_final(hmac_.get(), value.data(), &length));
        return value;
    }

private:
    size_t length_;
    qv_crypt::HmacPtr hmac_;
};

class HmacGostHwDataProcessor final : public SignVerifyDataProcessor {
public:
    HmacGostHwDataProcessor(Slot& slot, const Mechanism& hmac, uint8_t key)
        : length_{hmac.outputLength}, environment_{slot, hmacEnvironment(hmac, key)} {
        // Acquiring here lets a failure surface while the operation is being created. The
        // destructor does not run in that case, so there is no chain to close.
        environment_.acquire();
    }

    ~HmacGostHwDataProcessor() override {
        // Ends the chain with an ordinary final command and drops its value. The class is final,
        // so this virtual call in the destructor reaches the finish() below.
        environment_.closeAbandonedChain([this](CardChannel&) { finish(); });
    }

    void update(ByteView data) override {
        // Empty data sends no command and so opens no chain.
        if (data.empty()) return;
        throwIfFailed(psoChainedMac(environment_.acquire(), data));
        environment_.chainOpened();
    }

    Bytes finish() override {
        // chainClosed() comes only after orThrow(): if the final command fails on an open chain,
        // the lease still counts it as open and the destructor tries to close it.
        Bytes value = psoMac(environment_.acquire(), length_).orThrow();
        environment_.chainClosed();
        return value;
    }

private:
    size_t length_;
    EnvironmentLease environment_;
};

class MacSwDataProcessor final : public SignVerifyDataProcessor {
public:
    MacSwDataProcessor(qv_crypt_ctx* context, const Mechanism& mac, uint32_t cipher, ByteView iv,
                       ByteView key)
        : mac_{mac} {
        const qv_crypt_mac_params parameters{.iv = iv.data(), .iv_length = iv.size()};
        requireSuccess(qv_crypt_cipher_create(context, cipher, qv_crypt::out(cipher_)));
        requireSuccess(qv_crypt_mac_init(cipher_.get(), key.data(), key.size(), &parameters));
    }

    void update(ByteView data) override {
        if (data.empty()) return;
        requireSuccess(qv_crypt_mac_update(cipher_.get(), data.data(), data.size()));
        // Set only by data that was accepted, so finish() can tell an empty message from one with
        // content.
        hasData_ = true;
    }

    Bytes finish() override {
        Bytes value(mac_.outputLength);
        if (!hasData_ && macOfNothingIsZero(mac_)) return value;
        size_t length = value.size();
        requireSuccess(qv_crypt_mac_final(cipher_.get(), value.data(), &length));
        return value;
    }

private:
    // Refers to the mechanism table's row, not a copy, so the row must outlive the processor.
    const Mechanism& mac_;
    qv_crypt::CipherPtr cipher_;
    bool hasData_ = false;
};

// Holds back the latest data so that the final command has something to carry; only what overflows
// the buffer is sent as chained pieces. The IV travels with the first command alone, whether that
// is a chained piece or the final one.
class MacHwDataProcessor final : public SignVerifyDataProcessor {
public:
    MacHwDataProcessor(Slot& slot, const Mechanism& mac, ByteView iv, uint8_t key, bool twinKey)
        : mac_{mac}, iv_{toBytes(iv)}, environment_{slot, macEnvironment(key, twinKey)} {
        environment_.acquire();
    }

    ~MacHwDataProcessor() override {
        environment_.closeAbandonedChain([this](CardChannel&) { sendLast(closingPiece()); });
    }

    void update(ByteView data) override {
        buffer_.feed(data, [this](ByteView pieces) {
            // The IV goes along while no chain is open. Once chainOpened() has run, pendingIv() is
            // empty, so later pieces do not repeat it.
            throwIfFailed(macOnTokenChained(environment_.acquire(), pieces, pendingIv()));
            environment_.chainOpened();
        });
    }

    Bytes finish() override {
        const ByteView rest = buffer_.held();
        // Nothing held means that no data came at all, so the zero MAC is returned without asking
        // the token.
        if (rest.empty() && macOfNothingIsZero(mac_)) return Bytes(mac_.outputLength);
        return sendLast(mac_.type == CKM_GOST28147_MAC ? paddedForGost28147(rest) : toBytes(rest));
    }

private:
    // Its MAC is dropped, so only its form matters: one block, which every MAC takes as a last piece. An open
    // chain has sent data, so bytes are held; fewer than a block are made up with zeros.
    Bytes closingPiece() const {
        // With 8-byte blocks, 20 held bytes are cut to the first 8, and 5 held bytes gain 3 zeros.
        const ByteView rest = buffer_.held();
        Bytes piece = toBytes(rest.first(std::min(rest.size(), mac_.blockLength)));
        piece.resize(mac_.blockLength);
        return piece;
    }

    ByteView pendingIv() const { return environment_.isChainOpen() ? ByteView{} : ByteView{iv_}; }

    // The token does not pad this MAC, whose message is whole blocks, and at least two.
    Bytes paddedForGost28147(ByteView rest) const {
        // Rounds up to whole blocks. With 8-byte blocks, 17 bytes become 24. Five bytes become 8
        // on an open chain, where earlier blocks were sent already, but 16 when they are the whole
        // message.
        const size_t blocks = (rest.size() + mac_.blockLength - 1) / mac_.blockLength;
        const size_t leastBlocks = environment_.isChainOpen() ? 1 : 2;
        Bytes padded = toBytes(rest);
        padded.resize(std::max(blocks, leastBlocks) * mac_.blockLength);
        return padded;
    }

    Bytes sendLast(ByteView data) {
        Bytes value = macOnTokenFinal(environment_.acquire(), data, mac_.outputLength, pendingIv()).orThrow();
        environment_.chainClosed();
        return value;
    }

    const Mechanism& mac_;
    Bytes iv_;
    EnvironmentLease environment_;
    HoldBackBuffer buffer_{kMacPieceSize};
};

ProcessorPtr createHmacProcessor(const Mechanism& hmac, KeyView& key) {
    Slot& slot = key.slot();
    if (!key.isOnToken())
        return std::make_unique<HmacSwDataProcessor>(slot.services().cryptContext, hmac, key.value());
    // This HMAC is offered only for keys outside the token, where the software processor above
    // takes it.
    require(hmac.type != CKM_GOSTR3411_HMAC, CKR_MECHANISM_INVALID);
    return std::make_unique<HmacGostHwDataProcessor>(slot, hmac, key.keyNumber());
}

ProcessorPtr createCipherMacProcessor(const Mechanism& mac, ByteView iv, KeyView& key) {
    Slot& slot = key.slot();
    if (key.isOnToken()) {
        return std::make_unique<MacHwDataProcessor>(slot, mac, iv, key.keyNumber(),
                                                    isTwinKeyType(key.keyType()));
    }
    // The cipher comes from the key's own attributes, not from the mechanism.
    const uint32_t cipher = gostCipherIdOfKey(key.attributes());
    return std::make_unique<MacSwDataProcessor>(slot.services().cryptContext, mac, cipher, iv, key.value());
}

}  // namespace

ProcessorPtr createMacProcessor(const Pkcs11Mechanism& mechanism, KeyView& key) {
    const Mechanism& row = mechanismOf(mechanism.type);
    if (row.scheme == Scheme::Hmac) return createHmacProcessor(row, key);
    require(row.scheme == Scheme::Mac, CKR_MECHANISM_INVALID);
    // For a cipher MAC the whole mechanism parameter is the IV. The HMAC branch above does not
    // read the parameter.
    return createCipherMacProcessor(row, mechanism.parameter, key);
}

}  // namespace quorlet
