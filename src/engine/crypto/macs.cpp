/*
 * Computes the GOST MACs behind OpenSSL's digest interface. Each digest context holds a MacState,
 * which a control command fills with a key; update and final then work on the Mac inside it. For
 * an OMAC the key is also the root of a TLS tree, and a TLSTREE control swaps in a fresh Mac under
 * the key of one record. Data that arrives before a key fails with MacKeyNotSet, so the key
 * control has to come first.
 */
#include "engine/crypto/macs.h"

#include <optional>

#include "engine/util/table.h"

namespace quorlet::engine {
namespace {

class MacState {
public:
    // Keeps a reference to `info`, which therefore has to outlive the state; the callers here pass
    // entries of kMacs.
    explicit MacState(const MacInfo& info) : size{info.size}, info_{info} {}

    std::unique_ptr<MacState> clone() const { return std::make_unique<MacState>(*this); }

    // An OMAC can be used at once under the key itself; the tree matters only when a record is
    // started.
    void setKey(ByteView key) {
        if (info_.isOmac) tree_.emplace(info_.cipherId, key);
        mac_.emplace(info_.cipherId, key);
    }

    // Replaces the running Mac, so whatever was fed to it without a final is dropped.
    void startRecord(std::uint64_t sequenceNumber) {
        require(tree_.has_value(), Reason::CryptNotInitialized);
        mac_.emplace(info_.cipherId, tree_->derive(sequenceNumber));
    }

    Mac& mac() {
        require(mac_.has_value(), Reason::MacKeyNotSet);
        return *mac_;
    }

    // Of the value, in bytes.
    int size;

private:
    const MacInfo& info_;
    std::optional<Mac> mac_;
    std::optional<TlsTree> tree_;
};

using Slot = MdSlot<MacState>;

const MacInfo& findMac(int nid) {
    return *nonNull(findNid(kMacs, nid), Reason::WrongContext);
}

// Made on demand: EVP_DigestSignInit sends its controls before the method's init, and then skips that.
MacState& stateOf(const EVP_MD_CTX* context) {
    auto& slot = Slot::of(context);
    if (slot.get() == nullptr) slot.reset(std::make_unique<MacState>(findMac(mdNid(context))));
    return *slot.get();
}

// Brings back the full length after a shorter one was set, and leaves the key and the running Mac
// alone.
int mac_init(EVP_MD_CTX* context) {
    stateOf(context).size = findMac(mdNid(context)).size;
    return 1;
}

int mac_update(EVP_MD_CTX* context, const void* data, std::size_t size) {
    stateOf(context).mac().update(viewOf(data, size));
    return 1;
}

int mac_final(EVP_MD_CTX* context, unsigned char* out) {
    MacState& state = stateOf(context);
    state.mac().finish({out, static_cast<std::size_t>(state.size)});
    return 1;
}

void mac_set_key(EVP_MD_CTX* context, int selector, ByteView key) {
    auto& slot = Slot::of(context);
    // The old key goes first, so a refused selector or key leaves the context without a key
    // instead of with the previous one.
    slot.reset();
    const MacInfo& own = findMac(mdNid(context));
    const MacInfo& selected = selector == NID_undef ? own : findMac(selector);
    // Callers size their buffers by the method.
    require(selected.size <= own.size, Reason::WrongMacLen);

    auto state = std::make_unique<MacState>(selected);
    state->setKey(key);
    slot.reset(std::move(state));
    // Makes OpenSSL skip mac_init, which would overwrite the size of the selected MAC with that of
    // the context's own method.
    EVP_MD_CTX_set_flags(context, EVP_MD_CTX_FLAG_NO_INIT);
}

// The number alone tells what `pointer` refers to: a MacKey sent with QV_CRYPT_KEY_SIZE would have
// its first bytes, the selector, read as key material.
void controlKey(EVP_MD_CTX* context, int size, const void* pointer) {
    require(size == 0 || size == QV_CRYPT_KEY_SIZE, Reason::InvalidMacKeySize);
    require(pointer != nullptr, Reason::NullParameter);
    if (size == 0) {
        const auto& key = *static_cast<const MacKey*>(pointer);
        mac_set_key(context, key.selector, key.bytes);
    } else {
        mac_set_key(context, NID_undef, viewOf(pointer, QV_CRYPT_KEY_SIZE));
    }
}

MacState& omacStateOf(const EVP_MD_CTX* context) {
    require(findMac(mdNid(context)).isOmac, Reason::FunctionNotPermitted);
    return stateOf(context);
}

int mac_ctrl(EVP_MD_CTX* context, int command, int number, void* pointer) {
    switch (command) {
    case EVP_MD_CTRL_XOF_LEN: {
        MacState& state = omacStateOf(context);
        // The MAC is one block, which is the method's size: a longer one would end in bytes never written.
        require(number <= findMac(mdNid(context)).size, Reason::WrongMacLen);
        require(setOrGet(state.size, number, pointer), Reason::InvalidArgument);
        return 1;
    }
    case EVP_MD_CTRL_TLSTREE: {
        MacState& state = omacStateOf(context);
        require(pointer != nullptr, Reason::NullParameter);
        // The pointer leads to 8 bytes, most significant first: seven zeros and a 5 start record
        // 5.
        state.startRecord(readBigEndian(viewOf(pointer, TlsTree::kSequenceNumberSize)));
        return 1;
    }
    case kSetMacKeyControl:
        controlKey(context, number, pointer);
        return 1;
    default:
        report(Reason::UnknownControl);
        return -1;
    }
}

}  // namespace

// Only an OMAC gets the XOF flag, without which EVP_DigestFinalXOF refuses a method; that call
// sends the wanted length as EVP_MD_CTRL_XOF_LEN.
MdMethodPtr newMacMethod(const MacInfo& info) {
    auto method = Slot::newMethod(info.nid, info.size, qv_crypt_cipher_block_size(info.cipherId));
    EVP_MD* md = method.get();
    require(EVP_MD_meth_set_init(md, callback<mac_init>) &&
            EVP_MD_meth_set_update(md, callback<mac_update>) &&
            EVP_MD_meth_set_final(md, callback<mac_final>) && EVP_MD_meth_set_ctrl(md, callback<mac_ctrl>) &&
            EVP_MD_meth_set_flags(md, info.isOmac ? EVP_MD_FLAG_XOF : 0));
    return method;
}

}  // namespace quorlet::engine
