// Drives mechanism parameters, input lengths and output buffers through the cipher, wrap and derive functions
// of the built module. Every buffer is a heap block of exactly its stated length, for the sanitizer to guard.
//
// Whatever the input: the length that a query answers is enough, no call reports more than its room, what was
// encrypted or wrapped comes back, a refused unwrap or derivation leaves the token's keys as they were, and
// the token gets no malformed command.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "simulator/pcsc/service.h"
#include "support/ciphers.h"
#include "support/keys.h"

namespace quorlet::test {
namespace {

constexpr std::size_t kMaxParts = 4;
constexpr std::uint8_t kRare = 0xF0;  // a choice from here on takes the odd way

void check(bool holds) {
    if (!holds) std::abort();
}

enum class Use { Cipher, Wrap, Derive };
enum class Layout { Bytes, Gcm, Oaep, Vko, VkoString, Ecdh, KdfTree, Kdf256, OtherKey, Crisp, CounterKdf };

// What the mechanism takes; the fuzzer now and then gives it something else.
struct Target {
    CK_MECHANISM_TYPE mechanism;
    Use use;
    CK_KEY_TYPE key;
    Layout layout = Layout::Bytes;
    std::size_t length = 0;  // of the bytes, the IV or the peer's key
    CK_KEY_TYPE newKey = CKK_MAGMA;
};

// run() picks a row by the first input byte modulo the 32 rows, so 35 gives row 3, CKM_MAGMA_ECB.
// Adding, removing or moving a row changes what saved inputs stand for. Where the length is that
// of a peer's key, World must hold a key of exactly that length.
constexpr Target kTargets[] = {
    {CKM_GOST28147_ECB, Use::Cipher, CKK_GOST28147},
    {CKM_GOST28147, Use::Cipher, CKK_GOST28147, Layout::Bytes, 8},
    {CKM_VENDOR_GOST_CBC, Use::Cipher, CKK_GOST28147, Layout::Bytes, 8},
    {CKM_MAGMA_ECB, Use::Cipher, CKK_MAGMA},
    {CKM_MAGMA_CTR, Use::Cipher, CKK_MAGMA, Layout::Bytes, 8},
    {CKM_MAGMA_MGM, Use::Cipher, CKK_MAGMA, Layout::Gcm, 8},
    {CKM_VENDOR_CRISP, Use::Cipher, CKK_MAGMA, Layout::Crisp},
    {CKM_KUZNYECHIK_ECB, Use::Cipher, CKK_KUZNYECHIK},
    {CKM_KUZNYECHIK_CTR, Use::Cipher, CKK_KUZNYECHIK, Layout::Bytes, 12},
    {CKM_KUZNYECHIK_MGM, Use::Cipher, CKK_KUZNYECHIK, Layout::Gcm, 16},
    {CKM_AES_ECB, Use::Cipher, CKK_AES},
    {CKM_AES_CBC, Use::Cipher, CKK_AES, Layout::Bytes, 16},
    {CKM_AES_CBC_PAD, Use::Cipher, CKK_AES, Layout::Bytes, 16},
    {CKM_AES_GCM, Use::Cipher, CKK_AES, Layout::Gcm, 12},
    {CKM_RSA_PKCS, Use::Cipher, CKK_RSA},
    {CKM_RSA_X_509, Use::Cipher, CKK_RSA},
    {CKM_RSA_PKCS_OAEP, Use::Cipher, CKK_RSA, Layout::Oaep},
    {CKM_GOST28147_KEY_WRAP, Use::Wrap, CKK_GOST28147, Layout::Bytes, 8},
    {CKM_MAGMA_KEXP_15_WRAP, Use::Wrap, CKK_MAGMA_TWIN_KEY, Layout::Bytes, 4},
    {CKM_KUZNYECHIK_KEXP_15_WRAP, Use::Wrap, CKK_KUZNYECHIK_TWIN_KEY, Layout::Bytes, 8},
    {CKM_AES_KEY_WRAP, Use::Wrap, CKK_AES, Layout::Bytes, 8, CKK_AES},
    {CKM_VENDOR_KEY_IMPORT, Use::Wrap, CKK_VENDOR_DEFINED, Layout::Bytes, 4},
    {CKM_GOSTR3410_DERIVE, Use::Derive, CKK_GOSTR3410, Layout::Vko, 64},
    {CKM_GOSTR3410_12_DERIVE, Use::Derive, CKK_GOSTR3410_512, Layout::VkoString, 128},
    {CKM_VENDOR_GOSTR3410_DERIVE_EXT, Use::Derive, CKK_GOSTR3410_512, Layout::Ecdh, 128, CKK_MAGMA_TWIN_KEY},
    {CKM_VENDOR_GOST_KEG, Use::Derive, CKK_GOSTR3410_512, Layout::Ecdh, 128, CKK_MAGMA_TWIN_KEY},
    {CKM_ECDH1_DERIVE, Use::Derive, CKK_GOSTR3410, Layout::Ecdh, 64},
    {CKM_ECDH1_DERIVE, Use::Derive, CKK_EC, Layout::Ecdh, 67, CKK_GENERIC_SECRET},
    {CKM_VENDOR_KDF_256, Use::Derive, CKK_MAGMA, Layout::Kdf256},
    {CKM_VENDOR_KDF_TREE, Use::Derive, CKK_MAGMA, Layout::KdfTree},
    {CKM_CONCATENATE_BASE_AND_KEY, Use::Derive, CKK_MAGMA, Layout::OtherKey, 0, CKK_MAGMA_TWIN_KEY},
    {CKM_SP800_108_COUNTER_KDF, Use::Derive, CKK_AES, Layout::CounterKdf, 0, CKK_GENERIC_SECRET},
};

constexpr CK_MECHANISM_TYPE kEcbModes[] = {CKM_GOST28147_ECB, CKM_MAGMA_ECB, CKM_KUZNYECHIK_ECB, CKM_AES_ECB};

// Initialising and generating pairs cost far more than a run, so all runs start from one prepared token.
struct World {
    World() {
        service.clear({.record = false});
        service.addReader();
        service.insertCard(sim::makeToken());
        client.reconnect();
        client.login();
        generatePair(client, rsaPair().withPublic({{CKA_ENCRYPT, true}}).withPrivate({{CKA_DECRYPT, true}}));
        for (const PairRequest& request : {ecPair(), gostPair(oids::kCryptoProXchA, oids::kGost94),
                                           gostPair(oids::kTc26_512A, oids::kStreebog512)}) {
            const auto publicKey = generatePair(client, request.with({{CKA_DERIVE, true}})).publicKey;
            const bool isEc = request.mechanism == CKM_EC_KEY_PAIR_GEN;
            // The type of pair decides which attribute holds the public key. peerKey() later
            // chooses among these values by length alone, so no two pairs should give the same
            // length.
            peerKeys.push_back(client.attribute(publicKey, isEc ? CKA_EC_POINT : CKA_VALUE).bytes());
        }
        makeCrispContext(client, {{CKA_ID, "crisp"}});
        // The snapshot comes last, so that it holds everything made above; restore() puts it back
        // before each run.
        memory = service.card().memory;
    }

    void restore() {
        // Closing the sessions first ends the login and destroys session objects, so they don't
        // live on when the memory is exchanged under the module. A new session and login must
        // follow.
        mustSucceed(client.p11->C_CloseAllSessions(client.slot));
        service.card().memory = *memory;
        client.openSession();
        client.login();
    }

    sim::Service& service = sim::Service::instance();
    Client client;
    std::vector<Blob> peerKeys;
    std::optional<sim::Memory> memory;
};

// A heap block even for no bytes: a null pointer would make the call a query.
struct Buffer {
    explicit Buffer(CK_ULONG size) : room{size}, length{size}, bytes{new CK_BYTE[size]} {}

    CK_ULONG room;
    CK_ULONG length;
    std::unique_ptr<CK_BYTE[]> bytes;
};

class Run {
public:
    Run(World& world, BlobView bytes) : world_{world}, client_{world.client}, rest_{bytes} {
        world.restore();
    }

    void run() {
        const Target& target = kTargets[byte() % std::size(kTargets)];
        // Must be set before keyFor(), because secret() reads it to put a key on the token or keep
        // it in the session.
        onToken_ = byte() % 2 != 0;
        const Target& keyTarget = rarely() ? kTargets[byte() % std::size(kTargets)] : target;
        const CK_OBJECT_HANDLE key = keyFor(keyTarget);
        const Mech mechanism{target.mechanism, parameter(target)};
        if (target.use == Use::Cipher) cipher(mechanism, key, target.key == CKK_RSA);
        if (target.use == Use::Wrap) wrapAndUnwrap(mechanism, key, target);
        // The key and the parameter, which for OtherKey is the handle of a further key, exist by
        // now. The count taken inside therefore covers them, and only the derived key is new.
        if (target.use == Use::Derive)
            leavesKeysIfRefused([&] { return tryDerive(client_, mechanism, key, newKey(target)); });
        check(world_.service.takeViolations().empty());
    }

private:
    // ---- The input, which gives zeros once it is used up ----

    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        return std::exchange(rest_, rest_.subspan(1)).front();
    }
    // Of the 256 byte values, the 16 from 0xF0 on are rare. Used-up input gives 0, which is never
    // rare, so a short input ends on the usual path.
    bool rarely() { return byte() >= kRare; }
    // A rare number is all ones shifted right by 0 to 31: a shift of 0 gives the largest CK_ULONG,
    // and 8 gives 2^56 - 1 where it has 64 bits. The shift stays below 32, so it is also defined
    // for a 32-bit CK_ULONG.
    CK_ULONG number() { return rarely() ? ~CK_ULONG{0} >> byte() % 32 : byte(); }
    CK_ULONG mostly(CK_ULONG usual) { return rarely() ? number() : usual; }
    std::size_t size() {
        const std::size_t units = byte();
        // Multiplying by 1 to 4 makes whole blocks easy to hit: units of 12 and a second byte of 3
        // give 12 * 4 = 48. The largest length is 255 * 4 = 1020.
        return units * (1 + byte() % 4);
    }

    Blob bytes(std::size_t length) {
        Blob result(length);
        std::ranges::generate(result, [&] { return byte(); });
        return result;
    }
    Blob bytesMostly(std::size_t usual) { return bytes(rarely() ? size() : usual); }
    Blob data() { return countingBytes(size(), 1); }

    // Only real pointers with their real lengths, or null: nobody can check what an application makes up.
    std::pair<CK_BYTE*, CK_ULONG> pointTo(Blob value) {
        // The deque keeps earlier elements in place when it grows, so pointers already put into a
        // parameter structure stay valid until the Run ends. If the pointer is given as null, the
        // real length still goes with it.
        const Blob& kept = pointees_.emplace_back(std::move(value));
        return {rarely() ? nullptr : in(kept), lengthOf(kept)};
    }

    Blob peerKey(std::size_t length) {
        if (rarely()) return bytesMostly(length);
        // The result of the search is used unchecked, so the length must be that of a peer key in
        // World.
        return *std::ranges::find(world_.peerKeys, length, &Blob::size);
    }

    CK_ULONG kdf() {
        constexpr CK_ULONG kKdfs[] = {CKD_NULL,
                                      CKD_SHA1_KDF,
                                      CKD_SHA512_KDF,
                                      CKD_CPDIVERSIFY_KDF,
                                      CKD_KDF_GOSTR3411_2012_256,
                                      CKD_VENDOR_NULL_INLINE,
                                      CKD_VENDOR_CPDIVERSIFY_INLINE};
        return mostly(kKdfs[byte() % std::size(kKdfs)]);
    }

    // ---- Parameters ----

    Value parameter(const Target& target) {
        Blob value = wellShaped(target).bytes();
        // A structure of another size must be refused before its pointers are read.
        if (rarely()) value.resize(byte());
        return value;
    }

    Value wellShaped(const Target& target) {
        switch (target.layout) {
        case Layout::Bytes:
            return bytes(target.length);
        case Layout::Gcm: {
            const auto [iv, ivLength] = pointTo(bytesMostly(target.length));
            const auto [aad, aadLength] = pointTo(data());
            // Braced items are evaluated left to right, so the input bytes are spent in the same
            // order with each compiler, and a saved input keeps its meaning.
            return Value::of(CK_GCM_PARAMS{iv, ivLength, number(), aad, aadLength, mostly(64)});
        }
        case Layout::Oaep:
            return Value::of(CK_RSA_PKCS_OAEP_PARAMS{rarely() ? CKM_SHA512 : mostly(CKM_SHA256), mostly(1),
                                                     mostly(0), nullptr, mostly(0)});
        case Layout::Vko: {
            const auto [peer, peerLength] = pointTo(peerKey(target.length));
            const auto [ukm, ukmLength] = pointTo(bytesMostly(8));
            return Value::of(CK_GOSTR3410_DERIVE_PARAMS{kdf(), peer, peerLength, ukm, ukmLength});
        }
        case Layout::VkoString:
            return vkoString(target.length);
        case Layout::Ecdh: {
            const auto [peer, peerLength] = pointTo(peerKey(target.length));
            const auto [shared, sharedLength] = pointTo(bytes(byte()));
            return Value::of(CK_ECDH1_DERIVE_PARAMS{kdf(), sharedLength, shared, peerLength, peer});
        }
        case Layout::KdfTree: {
            const auto [label, labelLength] = pointTo(data());
            const auto [seed, seedLength] = pointTo(data());
            // The sum can wrap: a rare number of all ones plus 1 gives 0, while the usual values
            // are 1 to 256.
            return Value::of(CK_KDF_TREE_GOST_PARAMS{labelLength, label, seedLength, seed, 1 + number(),
                                                     number(), number()});
        }
        case Layout::Kdf256: {
            Blob message = data();
            message.insert(message.end(), {0x01, byte()});
            return message;
        }
        case Layout::OtherKey:
            return mostly(secret(CKK_MAGMA, Use::Cipher));
        case Layout::Crisp: {
            const auto context = client_.findOne({{CKA_CLASS, CKO_VENDOR_PROTOCOL_CONTEXT}});
            // The handle is narrowed to four bytes and followed by one more byte, usually 1, which
            // makes five in all.
            Blob value = Value::of(static_cast<std::uint32_t>(mostly(context))).bytes();
            value.push_back(rarely() ? 0 : 1);
            return value;
        }
        case Layout::CounterKdf:
            return counterKdf();
        }
        return {};
    }

    Blob vkoString(std::size_t peerLength) {
        Blob value = Value::of(static_cast<std::uint32_t>(kdf())).bytes();
        // Both fields are built before the loop starts. With a peer key of 128 bytes and a second
        // field of 8, the string has 4 + 4 + 128 + 4 + 8 = 148 bytes. A rare length disagrees with
        // the field after it, but the field itself stays as it is.
        for (const Blob& field : {peerKey(peerLength), bytesMostly(8)}) {
            const Blob length = Value::of(static_cast<std::uint32_t>(mostly(lengthOf(field)))).bytes();
            value.insert(value.end(), length.begin(), length.end());
            value.insert(value.end(), field.begin(), field.end());
        }
        return value;
    }

    Value counterKdf() {
        // Sized once before the loop, since the finished structure points into items_. It is a
        // member so that the array outlives this function.
        items_.resize(byte() % kMaxParts);
        for (CK_PRF_DATA_PARAM& item : items_) {
            // Runs from 1 to CK_SP800_108_BYTE_ARRAY, which is 4: a byte of 6 gives 1 + 6 % 4 = 3,
            // CK_SP800_108_DKM_LENGTH. Types with no structure of their own here get plain data.
            const CK_ULONG type = 1 + byte() % CK_SP800_108_BYTE_ARRAY;
            const Value value = type == CK_SP800_108_ITERATION_VARIABLE
                                    ? Value::of(CK_SP800_108_COUNTER_FORMAT{byte(), number()})
                                : type == CK_SP800_108_DKM_LENGTH
                                    ? Value::of(CK_SP800_108_DKM_LENGTH_FORMAT{1, byte(), number()})
                                    : Value{data()};
            const auto [pointer, length] = pointTo(rarely() ? data() : value.bytes());
            item = {type, pointer, length};
        }
        return Value::of(CK_SP800_108_KDF_PARAMS{mostly(CKM_AES_CMAC), lengthOf(items_),
                                                 rarely() ? nullptr : items_.data(), mostly(0), nullptr});
    }

    // ---- Keys ----

    CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, Use use) {
        const auto key = client_.create(secretKey(type, countingBytes(32))
                                            .with({{CKA_TOKEN, onToken_},
                                                   {CKA_DERIVE, use == Use::Derive},
                                                   {CKA_WRAP, true},
                                                   {CKA_UNWRAP, true}}));
        // A session key may get a value of another length. The result is ignored: whether the
        // module takes the change or refuses it, the key goes on to be used.
        if (!onToken_ && rarely()) client_.trySet(key, {{CKA_VALUE, data()}});
        return key;
    }

    CK_OBJECT_HANDLE keyFor(const Target& target) {
        // Comes before the switch, as the row's key type is CKK_MAGMA and would otherwise give an
        // ordinary secret key.
        if (target.layout == Layout::Crisp) return client_.findOne({{CKA_ID, "crisp"}});
        switch (target.key) {
        case CKK_VENDOR_DEFINED:
            return CK_INVALID_HANDLE;
        case CKK_RSA:
            return client_.findOne({{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_KEY_TYPE, CKK_RSA}});
        case CKK_EC:
        case CKK_GOSTR3410:
        case CKK_GOSTR3410_512:
            return client_.findOne({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, target.key}});
        case CKK_MAGMA_TWIN_KEY:
        case CKK_KUZNYECHIK_TWIN_KEY: {
            const CK_KEY_TYPE half = target.key == CKK_MAGMA_TWIN_KEY ? CKK_MAGMA : CKK_KUZNYECHIK;
            // A twin key is two 32-byte halves joined by derivation. The appended half goes in as
            // the mechanism's parameter, and the base half must allow derivation.
            const Mech join{CKM_CONCATENATE_BASE_AND_KEY, secret(half, Use::Cipher)};
            return derive(client_, join, secret(half, Use::Derive),
                          newSecret(target.key).with({{CKA_TOKEN, onToken_}}));
        }
        default:
            return secret(target.key, target.use);
        }
    }

    Attributes newKey(const Target& target) {
        const CK_KEY_TYPE type = rarely() ? kTargets[byte() % std::size(kTargets)].key : target.newKey;
        const Attributes key{{CKA_CLASS, rarely() ? CKO_PRIVATE_KEY : CKO_SECRET_KEY},
                             {CKA_KEY_TYPE, type},
                             {CKA_TOKEN, byte() % 2 != 0}};
        // Only this layout's template states a length, usually 32 bytes, because
        // CKK_GENERIC_SECRET does not imply one.
        return target.layout == Layout::CounterKdf ? key.with({{CKA_VALUE_LEN, mostly(32)}}) : key;
    }

    // ---- Calls ----

    // Asks `call(out, length)` for its length, perhaps offers too little, and then exactly that much.
    template <typename Call>
    CK_RV collect(Blob& result, bool zeroEnds, Call call) {
        CK_ULONG needed = 0;
        // zeroEnds is for the final step: a needed length of 0 means that nothing is left to
        // fetch, so no second call follows.
        if (const CK_RV rv = call(nullptr, &needed); rv != CKR_OK || (zeroEnds && needed == 0)) return rv;
        // If 48 bytes are needed, the rare case offers 24 and then 48. In the usual case both
        // rooms are 48 and the second is never used, as the first pass returns or breaks.
        for (const CK_ULONG room : {rarely() ? needed / 2 : needed, needed}) {
            Buffer out{room};
            const CK_RV rv = call(out.bytes.get(), &out.length);
            // A refusal for lack of room is acceptable only when the room was short. A short room
            // may also succeed, since a query may answer more than the call ends up writing.
            if (rv == CKR_BUFFER_TOO_SMALL && room < needed) continue;
            check(rv != CKR_BUFFER_TOO_SMALL);
            if (rv != CKR_OK) return rv;
            check(out.length <= room);
            result.insert(result.end(), out.bytes.get(), out.bytes.get() + out.length);
            break;
        }
        return CKR_OK;
    }

    CK_RV transform(const CipherCalls& calls, const Mech& mechanism, CK_OBJECT_HANDLE key, BlobView input,
                    std::size_t parts, Blob& result) {
        const auto feed = [&](CK_C_Encrypt function, BlobView view) {
            // The copy gives the part its own heap block, so that a read past its end can't land
            // unnoticed in the rest of the input.
            const Blob part{view.begin(), view.end()};
            return collect(result, false, [&](CK_BYTE* out, CK_ULONG* length) {
                return function(client_.session, in(part), lengthOf(part), out, length);
            });
        };
        if (const CK_RV rv = calls.init(client_.session, mechanism.get(), key); rv != CKR_OK) return rv;
        if (parts == 0) return feed(calls.whole, input);
        for (; parts > 0; --parts) {
            // All but the last part take a length from the input, and the last takes the
            // remainder: 100 bytes in 3 parts with sizes 40 and 40 leave 20. A part may be empty.
            const BlobView part = parts == 1 ? input : input.first(std::min(size(), input.size()));
            if (const CK_RV rv = feed(calls.update, part); rv != CKR_OK) return rv;
            input = input.subspan(part.size());
        }
        return collect(result, true, [&](CK_BYTE* out, CK_ULONG* length) {
            return calls.final(client_.session, out, length);
        });
    }

    void cipher(const Mech& mechanism, CK_OBJECT_HANDLE key, bool rsa) {
        const auto decryptionKey =
            rsa ? client_.findOne({{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}}) : key;
        const Blob plaintext = data();
        Blob ciphertext;
        const std::size_t parts = byte() % kMaxParts;
        const bool encrypted =
            transform(encryption(client_), mechanism, key, plaintext, parts, ciphertext) == CKR_OK;
        // RSA makes a block of each part, and raw RSA gives its zeros back.
        const bool comesBack = encrypted && (!rsa || (parts == 0 && mechanism.type != CKM_RSA_X_509));

        Blob decrypted;
        // This decryption only has to survive: the number of parts is chosen anew and the input is
        // sometimes not the ciphertext, so the result is not judged.
        transform(decryption(client_), mechanism, decryptionKey, rarely() ? data() : ciphertext,
                  byte() % kMaxParts, decrypted);
        if (!comesBack) return;
        // transform() appends to its result, so what the first decryption wrote must go before the
        // comparison.
        decrypted.clear();
        const CK_RV rv =
            transform(decryption(client_), mechanism, decryptionKey, ciphertext, parts, decrypted);
        // ECB takes only what fits one call, and parts are cut anew.
        check(rv == CKR_OK ? decrypted == plaintext : std::ranges::count(kEcbModes, mechanism.type) != 0);
    }

    void wrapAndUnwrap(const Mech& mechanism, CK_OBJECT_HANDLE wrappingKey, const Target& target) {
        const Blob value = countingBytes(32, 7);
        // Without CKA_EXTRACTABLE the key could not be wrapped. Its value is known here so that
        // the unwrapped key can be compared with it.
        const auto key = client_.create(secretKey(target.newKey, value).with({{CKA_EXTRACTABLE, true}}));
        Blob wrapped;
        const CK_RV rv = collect(wrapped, false, [&](CK_BYTE* out, CK_ULONG* length) {
            return client_.p11->C_WrapKey(client_.session, mechanism.get(), wrappingKey, key, out, length);
        });
        if (rv == CKR_OK) {
            const Attributes sessionKey = newSecret(target.newKey).with({{CKA_TOKEN, false}});
            check(client_.attribute(unwrap(client_, mechanism, wrappingKey, wrapped, sessionKey),
                                    CKA_VALUE) == value);
        }
        // After a refused wrap there is nothing to unwrap, so made-up data takes its place.
        if (rv != CKR_OK || rarely()) wrapped = data();
        leavesKeysIfRefused(
            [&] { return tryUnwrap(client_, mechanism, wrappingKey, wrapped, newKey(target)); });
    }

    template <typename Call>
    void leavesKeysIfRefused(Call call) {
        // Both counts must be taken before the call. Success must add exactly one object and a
        // refusal none; the files are counted as well, because a file left behind need not show up
        // as an object. After a success the file count isn't checked, as a session key need not
        // add a file.
        const std::size_t before = client_.find().size();
        const std::size_t filesBefore = secretKeyFiles();
        const bool made = call() == CKR_OK;
        check(client_.find().size() == before + (made ? 1 : 0));
        check(made || secretKeyFiles() == filesBefore);
    }

    std::size_t secretKeyFiles() const {
        // Reads the simulator's memory directly, not through the module. The directory must exist,
        // as the result of find() isn't checked.
        return world_.service.card().memory.find({sim::kMasterFile, 0x1000, 0x1000, 0x6003})->children.size();
    }

    World& world_;
    Client& client_;
    BlobView rest_;
    bool onToken_ = false;
    std::deque<Blob> pointees_;
    std::vector<CK_PRF_DATA_PARAM> items_;
};

}  // namespace
}  // namespace quorlet::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quorlet::test::World world;
    // The temporary Run lives until run() has returned, and with it the memory that mechanism
    // parameters point to.
    quorlet::test::Run{world, {data, size}}.run();
    return 0;
}
