/*
 * Gives OpenSSL the engine's digest methods and runs the hashes behind them. A hash context keeps
 * a Digester in its slot: digest_init puts a software one there, and the update and final
 * callbacks pass on to whichever the slot holds. digestOnToken swaps in one that gathers the data
 * and has a token hash it when the digest is asked for. That call belongs after the initialisation
 * and before the first data, since an initialisation puts software back and the swap starts from
 * nothing.
 */
#include "engine/crypto/digests.h"

#include "engine/crypto/macs.h"
#include "engine/crypto/md_slot.h"
#include "engine/p11/dealers.h"
#include "engine/runtime.h"
#include "engine/util/cow_buffer.h"
#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

// One running hash in a context's slot. clone() gives a second one that goes on by itself, as
// OpenSSL expects of a copied context. finish() gets a view of exactly the digest's size.
class Digester {
public:
    virtual ~Digester() = default;
    virtual std::unique_ptr<Digester> clone() const = 0;
    virtual void update(ByteView data) = 0;
    virtual void finish(MutableByteView out) = 0;
};

class SoftDigester final : public Digester {
public:
    explicit SoftDigester(const HashInfo& info) {
        check(qv_crypt_hash_create(qv_eng_get0_crypt(), info.cryptId, qv_crypt::out(hash_)));
        check(qv_crypt_hash_init(hash_.get()));
    }
    SoftDigester(const SoftDigester& other) {
        check(qv_crypt_hash_clone(other.hash_.get(), qv_crypt::out(hash_)));
    }

    std::unique_ptr<Digester> clone() const override { return std::make_unique<SoftDigester>(*this); }

    void update(ByteView data) override { qv_crypt_hash_update(hash_.get(), data.data(), data.size()); }

    void finish(MutableByteView out) override {
        std::size_t size = out.size();
        check(qv_crypt_hash_final(hash_.get(), out.data(), &size));
    }

private:
    qv_crypt::HashPtr hash_;
};

// Collects the data, because OpenSSL copies running digests and a token cannot.
class HardDigester final : public Digester {
public:
    HardDigester(const HashInfo& info, SessionPtr session) : info_{info}, sessions_{std::move(session)} {}

    void attach(SessionPtr session) { sessions_.push_back(std::move(session)); }

    std::unique_ptr<Digester> clone() const override { return std::make_unique<HardDigester>(*this); }

    void update(ByteView data) override { data_.add(data); }

    // The first session's digest is the result. Each further session hashes the same data and must
    // agree; with one session the loop has nothing to do. The size is compared first because the
    // copy at the end does not look at the room in `out`.
    void finish(MutableByteView out) override {
        const Bytes digest = gostDigest(*sessions_.front(), info_, data_.bytes());
        require(digest.size() == out.size(), Reason::WrongDataFromToken);
        for (const SessionPtr& other : std::span{sessions_}.subspan(1)) {
            require(gostDigest(*other, info_, data_.bytes()) == digest, Reason::WrongDataFromToken);
        }
        std::ranges::copy(digest, out.begin());
    }

private:
    const HashInfo& info_;
    std::vector<SessionPtr> sessions_;
    qv_eng_cow_buffer data_;
};

using Slot = MdSlot<Digester>;

const HashInfo& hashOf(const EVP_MD_CTX* context) {
    return *nonNull(findNid(kHashes, mdNid(context)), Reason::WrongContext);
}

Digester& digesterOf(const EVP_MD_CTX* context) {
    return *nonNull(Slot::of(context).get(), Reason::WrongContext);
}

int digest_init(EVP_MD_CTX* context) {
    auto& slot = Slot::of(context);
    // Emptied first, so that if the new hash cannot be made, later updates fail instead of going
    // on with the old one.
    slot.reset();
    slot.reset(std::make_unique<SoftDigester>(hashOf(context)));
    return 1;
}

int digest_update(EVP_MD_CTX* context, const void* data, std::size_t size) {
    digesterOf(context).update(viewOf(data, size));
    return 1;
}

int digest_final(EVP_MD_CTX* context, unsigned char* out) {
    // OpenSSL passes a bare pointer, so the room is taken from the hash's own size, such as 32
    // bytes for the 256-bit Streebog.
    digesterOf(context).finish({out, qv_crypt_hash_digest_size(hashOf(context).cryptId)});
    return 1;
}

// The S/MIME writer calls it without a context, so each hash has a function of its own.
template <int Nid>
int digest_ctrl(EVP_MD_CTX*, int command, int, void* pointer) {
    if (command != EVP_MD_CTRL_MICALG) {
        report(Reason::UnknownControl);
        return -1;
    }
    char*& name = *static_cast<char**>(nonNull(pointer, Reason::NullParameter));
    // The caller frees the name with OPENSSL_free, so it gets a copy and not the table's string.
    name = OPENSSL_strdup(findNid(kHashes, Nid)->micAlgorithm);
    require(name != nullptr, Reason::OutOfMemory);
    return 1;
}

MdMethodPtr newHashMethod(const HashInfo& info) {
    auto method = Slot::newMethod(info.nid, static_cast<int>(qv_crypt_hash_digest_size(info.cryptId)),
                                  qv_crypt_hash_block_size(info.cryptId));
    EVP_MD* md = method.get();
    require(EVP_MD_meth_set_init(md, callback<digest_init>) &&
            EVP_MD_meth_set_update(md, callback<digest_update>) &&
            EVP_MD_meth_set_final(md, callback<digest_final>));
    if (info.micAlgorithm != nullptr) {
        // Another hash with a micAlgorithm would need a branch here, or it would report the name
        // of the 512-bit one.
        const auto control = info.nid == NID_id_GostR3411_2012_256
                                 ? callback<digest_ctrl<NID_id_GostR3411_2012_256>>
                                 : callback<digest_ctrl<NID_id_GostR3411_2012_512>>;
        require(EVP_MD_meth_set_ctrl(md, control) && EVP_MD_meth_set_flags(md, EVP_MD_FLAG_DIGALGID_ABSENT));
    }
    return method;
}

}  // namespace

MethodList<EVP_MD> create_digests() {
    MethodList<EVP_MD> digests;
    for (const HashInfo& info : kHashes) digests.add(info.nid, newHashMethod(info));
    for (const MacInfo& info : kMacs) digests.add(info.nid, newMacMethod(info));
    return digests;
}

void digestOnToken(EVP_MD_CTX* context, SessionPtr session) {
    // Looked at first: the md_data of another method is no slot.
    const HashInfo& info = hashOf(context);
    auto& slot = Slot::of(context);
    // A repeated call keeps the data gathered so far and adds a session, which will hash all of it
    // as well.
    if (auto* digester = dynamic_cast<HardDigester*>(slot.get())) {
        digester->attach(std::move(session));
        return;
    }
    // Should the next step fail, the context must fail too instead of going on in software.
    slot.reset();
    slot.reset(std::make_unique<HardDigester>(info, std::move(session)));
}

}  // namespace quorlet::engine
