/*
 * Ties certificates to the key containers of their pairs and gives both the container's name. A
 * new certificate looks for its pair by CKA_ID, then proves the match by modulus or EC point
 * before it is stored. An object about to be destroyed is first taken out of the container map,
 * and a key also detaches the members it leaves behind. Naming is a separate pass over search
 * results, which works from handles because its own look-ups can drop objects. Zero stands for "no
 * container" and "no key number" throughout.
 */
#include "slots/objects/key_containers.h"

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "core/exceptions.h"
#include "objects/templates/certificate_fields.h"
#include "slots/objects/object_manager.h"
#include "slots/session.h"
#include "slots/slot.h"
#include "storage/storagers/wanna_be_token_storager.h"
#include "storage/token.h"

namespace quorlet {
namespace {

constexpr CK_ULONG kNoContainer = 0;
constexpr std::uint16_t kNoKeyNumber = 0;
// The tag and length of the OCTET STRING around a CKA_EC_POINT.
constexpr std::size_t kPointHeaderSize = 2;

std::uint16_t keyNumberOf(const BaseTemplate& object) {
    return static_cast<std::uint16_t>(object.getAttribute<CKA_VENDOR_KEY_NUMBER>().value_or(kNoKeyNumber));
}

CK_ULONG containerIdOf(const BaseTemplate& object) {
    return object.getAttribute<CKA_VENDOR_CONTAINER_ID>().value_or(kNoContainer);
}

// A container has a place for a pair that encrypts and one for a pair that only signs.
bool isExchangeKey(const FullTemplate& key) {
    // The halves of a pair state the same ability in different attributes, so the class picks the
    // one to read. Anything that is not a public key is asked for CKA_DECRYPT.
    return key.isTrue(key.ObjectClass() == CKO_PUBLIC_KEY ? CKA_ENCRYPT : CKA_DECRYPT);
}

// The pointers hold only until the next search, which may delete objects. By default the search is
// pending, so what it loads can be let go by ReleasePendingObjects.
std::vector<Object*> findOnToken(Session& session, BaseTemplate search, bool pending = true) {
    return session.slot().objects().findTokenObjects(session, std::move(search), pending);
}

// What the container map and the name need to know of a pair. The two flags are filled in by
// findKeyPair alone; nameKey leaves them false, since setContainerName does not read them.
struct KeyPair {
    std::uint16_t keyNumber = kNoKeyNumber;
    CK_KEY_TYPE keyType = CKK_VENDOR_DEFINED;
    bool exchange = false;
    bool hasPublicKey = false;
    bool hasPrivateKey = false;
};

// The complete pair with the lowest key number among the keys that match.
std::optional<KeyPair> findKeyPair(Session& session, BaseTemplate search) {
    // The map is ordered by key number, so the first complete entry is the lowest. With a lone
    // public key under 3 and both halves under 5 and 7, entry 3 is passed over and 5 is returned.
    std::map<std::uint16_t, KeyPair> pairs;
    for (const Object* object : findOnToken(session, std::move(search))) {
        const FullTemplate key = object->storager().load(false);
        // A search by CKA_ID names no class, so a certificate with the same ID can turn up here.
        // It has to be skipped before a key number is required of it.
        if (!isAsymmetricKeyClass(key.ObjectClass())) continue;
        const auto keyNumber = static_cast<std::uint16_t>(requiredAttribute<CKA_VENDOR_KEY_NUMBER>(key));
        KeyPair& pair = pairs[keyNumber];
        pair.keyNumber = keyNumber;
        pair.keyType = requiredAttribute<CKA_KEY_TYPE>(key);
        pair.exchange = isExchangeKey(key);
        (key.ObjectClass() == CKO_PUBLIC_KEY ? pair.hasPublicKey : pair.hasPrivateKey) = true;
    }
    for (const auto& [keyNumber, pair] : pairs) {
        // Keys without a number of their own gather under zero, where two unrelated halves could
        // look like a pair.
        if (keyNumber != kNoKeyNumber && pair.hasPublicKey && pair.hasPrivateKey) return pair;
    }
    return std::nullopt;
}

// Goes by the modulus inside the certificate and not by CKA_ID, so it finds the container's
// present certificate even when that one carries another ID.
Object* FindContainerCertificateOfKey(Session& session, ByteView modulus) {
    for (Object* object : findOnToken(session, {Attribute<CKA_CLASS>::make(CKO_CERTIFICATE)})) {
        StoragerTemplate certificate = object->FetchTemplate();
        // Tested first because it needs no on-demand value; the certificate itself is fetched only
        // for those that are in a container.
        if (containerIdOf(certificate.attributes()) == kNoContainer) continue;
        const ByteView value = certificate.withOnDemandAttributes().bytesOf(CKA_VALUE);
        if (equalBytes(extractCertificateFields(value).modulus, modulus)) return object;
    }
    return nullptr;
}

// Looks for the raw point anywhere in the encoded certificate instead of parsing its key. For a
// P-256 key CKA_EC_POINT has 67 bytes: the 2 of the header are dropped and the other 65 are
// searched for. Only the first public key with this ID is compared.
bool EcKeyMatchesCertificate(Session& session, const BaseAttribute& id, ByteView certificate) {
    const auto keys = findOnToken(
        session, {Attribute<CKA_KEY_TYPE>::make(CKK_EC), Attribute<CKA_CLASS>::make(CKO_PUBLIC_KEY), id});
    if (keys.empty()) return false;
    const Bytes point = requiredAttribute<CKA_EC_POINT>(keys.front()->storager().load(false));
    // The offset given to subspan must lie within the point, and a header alone leaves nothing to
    // look for.
    if (point.size() <= kPointHeaderSize) return false;
    return !std::ranges::search(certificate, ByteView{point}.subspan(kPointHeaderSize)).empty();
}

// Changes only the template in hand; the caller has to store or recache it. A certificate is named
// with the class CKO_PUBLIC_KEY, and so as its public key would be.
void setContainerName(Token& token, BaseTemplate& object, CK_OBJECT_CLASS keyClass, const KeyPair& pair) {
    const std::string name = token.containers().containerNameForKey(
        keyClass, pair.keyType, object.bytesOf(CKA_ID), pair.keyNumber, pair.exchange);
    object.setAttribute<CKA_VENDOR_CONTAINER_NAME>(asBytes(name));
}

// Gives the key number that the certificate is to share with its pair.
std::uint16_t joinRsaContainer(Session& session, FullTemplate& certificate) {
    const Bytes modulus = extractCertificateFields(certificate.bytesOf(CKA_VALUE)).modulus;
    // An empty modulus would equal that of another certificate that yields none, and displace it.
    if (modulus.empty()) return kNoKeyNumber;
    // CreateCertificate found a pair by ID, but an ID is only a label. The modulus decides which
    // pair the certificate belongs to, and that may be a different one.
    const auto pair =
        findKeyPair(session, {Attribute<CKA_KEY_TYPE>::make(CKK_RSA), Attribute<CKA_MODULUS>::make(modulus)});
    if (!pair) return kNoKeyNumber;

    Token& token = session.slot().token();
    if (const Object* displaced = FindContainerCertificateOfKey(session, modulus)) {
        // The old certificate leaves the map before storeCertificate puts the new one under the
        // same key number.
        token.containers().clearCertificatesForKey(pair->keyNumber, pair->exchange);
        // The whole template is saved back, so it is loaded with its on-demand values.
        FullTemplate detached = displaced->storager().load(true);
        // If the old certificate kept the container ID, destroying it later would make
        // UnlinkKeyContainer take its successor out of the map.
        detached.setAttribute<CKA_VENDOR_CONTAINER_ID>(kNoContainer);
        detached.setAttribute<CKA_VENDOR_CONTAINER_NAME>({});
        displaced->storager().save(detached);
    }
    // The map assigns the container ID, so the certificate is entered there before its own
    // template is complete and stored.
    certificate.setAttribute<CKA_VENDOR_CONTAINER_ID>(
        token.containers().storeCertificate(pair->keyNumber, pair->exchange, certificate.bytesOf(CKA_VALUE)));
    setContainerName(token, certificate, CKO_PUBLIC_KEY, *pair);
    return pair->keyNumber;
}

// Only keys and certificates in the token's ordinary files, and with an ID, belong to containers.
bool mayHaveContainer(const Object& object, const FullTemplate& attributes) {
    const auto kind = storageKindOf(object.storager());
    return kind && isFileBackedKind(*kind) && !attributes.isTrue(CKA_VENDOR_SHARED_BY_PIN_PAIRS) &&
           !attributes.isTrue(CKA_VENDOR_IN_STORAGE_AREA) && !attributes.bytesOf(CKA_ID).empty();
}

// One pass over a search's results. It looks for the token's keys once, however many results need them.
class ContainerNaming {
public:
    explicit ContainerNaming(Session& session) : session_{session}, objects_{session.slot().objects()} {}

    void run(std::span<const CK_OBJECT_HANDLE> results) {
        std::vector<std::pair<CK_OBJECT_HANDLE, FullTemplate>> certificates;
        for (const CK_OBJECT_HANDLE handle : results) {
            // Naming an earlier result may have searched the token and dropped this object, so its
            // handle can lead nowhere.
            const Object* object = objects_.loadedObject(handle);
            if (!object || !object->IsTokenObject()) continue;
            FullTemplate attributes = object->storager().load(false);
            if (!mayHaveContainer(*object, attributes)) continue;
            if (isAsymmetricKeyClass(attributes.ObjectClass())) {
                nameKey(handle, std::move(attributes));
            } else if (attributes.ObjectClass() == CKO_CERTIFICATE) {
                certificates.emplace_back(handle, std::move(attributes));
            }
        }
        // A certificate copies its public key's name, so the keys go first.
        for (auto& [handle, certificate] : certificates) nameCertificate(handle, std::move(certificate));
    }

private:
    using KeysById = std::map<Bytes, CK_OBJECT_HANDLE>;

    // The first request for a class searches the token and indexes its keys by ID; later requests
    // use the index. Of several keys with one ID the first found is kept. The search is not
    // pending, so ReleasePendingObjects leaves these keys loaded. Null means that no key has the
    // ID, or that the key has been dropped since.
    const Object* firstKey(CK_OBJECT_CLASS keyClass, ByteView id) {
        const auto [keys, isNew] = keys_.try_emplace(keyClass);
        if (isNew) {
            for (const Object* key : findOnToken(session_, {Attribute<CKA_CLASS>::make(keyClass)}, false)) {
                keys->second.try_emplace(toBytes(key->storager().load(false).bytesOf(CKA_ID)), key->handle());
            }
        }
        const auto found = keys->second.find(toBytes(id));
        return found == keys->second.end() ? nullptr : objects_.loadedObject(found->second);
    }

    void nameKey(CK_OBJECT_HANDLE handle, FullTemplate key) {
        // A key whose other half is not on the token gets no name.
        if (!firstKey(partnerClass(key.ObjectClass()), key.bytesOf(CKA_ID))) return;
        const KeyPair pair{keyNumberOf(key), requiredAttribute<CKA_KEY_TYPE>(key), isExchangeKey(key)};
        setContainerName(session_.slot().token(), key, key.ObjectClass(), pair);
        recache(handle, key);
    }

    void nameCertificate(CK_OBJECT_HANDLE handle, FullTemplate certificate) {
        // The private key only has to exist, as proof of a complete pair. Name and container ID
        // are both read from the public key.
        if (!firstKey(CKO_PRIVATE_KEY, certificate.bytesOf(CKA_ID))) return;
        const Object* publicKey = firstKey(CKO_PUBLIC_KEY, certificate.bytesOf(CKA_ID));
        if (!publicKey) return;
        const FullTemplate key = publicKey->storager().load(false);
        certificate.setAttribute<CKA_VENDOR_CONTAINER_NAME>(key.bytesOf(CKA_VENDOR_CONTAINER_NAME));
        // One that was put out of the container stays out: destroying it would delete its successor's file
        // there.
        const bool detached = certificate.getAttribute<CKA_VENDOR_CONTAINER_ID>() == kNoContainer;
        // An absent container ID does not compare equal to zero, so a certificate without the
        // attribute takes the key's ID. Only a stored zero keeps it out.
        if (key.getAttribute<CKA_KEY_TYPE>() == CKK_RSA && !detached) {
            certificate.setAttribute<CKA_VENDOR_CONTAINER_ID>(containerIdOf(key));
        }
        recache(handle, certificate);
    }

    // An ordinary file always loads whole, so `named` lacks no on-demand value.
    void recache(CK_OBJECT_HANDLE handle, const FullTemplate& named) {
        // Looked up afresh, because a search in firstKey may have deleted the object since its
        // template was copied.
        if (const Object* object = objects_.loadedObject(handle))
            object->storager().update(named, keyNumberOf(named));
    }

    Session& session_;
    ObjectManager& objects_;
    std::map<CK_OBJECT_CLASS, KeysById> keys_;
};

}  // namespace

Object& CreateCertificate(Session& session, BaseTemplate attributes) {
    FullTemplate certificate{std::move(attributes)};
    // The template must hold CKA_ID by now, as it is read without a test.
    const BaseAttribute id = *certificate.Find(CKA_ID);
    const auto pair = findKeyPair(session, {id});

    // Stays zero unless an RSA container is joined; the certificate is then stored without
    // reference to a key file.
    std::uint16_t keyNumber = kNoKeyNumber;
    if (pair && pair->keyType == CKK_RSA) {
        keyNumber = joinRsaContainer(session, certificate);
    } else if (pair && pair->keyType == CKK_EC &&
               EcKeyMatchesCertificate(session, id, certificate.bytesOf(CKA_VALUE))) {
        // The map lists no EC keys: their container is only a name.
        setContainerName(session.slot().token(), certificate, CKO_PUBLIC_KEY, {.keyType = CKK_EC});
    }
    return session.slot().objects().CreateObjectInStorager(session, certificate, keyNumber);
}

void UnlinkKeyContainer(Session& session, const Object& object) {
    const auto kind = storageKindOf(object.storager());
    if (!kind || !isStorageKind4to6(*kind)) return;
    // In a read-only session, or for anyone but the user, the container and its other members stay
    // as they are.
    if (session.isReadOnly() || session.getAccess().role != LoginRole::User) return;
    const FullTemplate leaving = object.storager().load(false);
    const CK_ULONG container = containerIdOf(leaving);
    if (container == kNoContainer) return;

    // A container ends with either of its keys.
    if (isAsymmetricKeyClass(leaving.ObjectClass())) {
        // Members are told apart by handle, taken before the search, because the search may delete
        // `object`. No further search may run inside the loop, or the remaining members could
        // dangle.
        const CK_OBJECT_HANDLE handle = object.handle();
        for (const Object* member :
             findOnToken(session, {Attribute<CKA_VENDOR_CONTAINER_ID>::make(container)})) {
            if (member->handle() == handle) continue;
            FullTemplate detached = member->storager().load(true);
            detached.setAttribute<CKA_VENDOR_CONTAINER_ID>(kNoContainer);
            member->storager().save(detached);
        }
    }
    // When a certificate leaves, the keys keep their container ID and only the map is told. The
    // class tells it which kind of object is going.
    session.slot().token().containers().forgetObject(static_cast<std::uint16_t>(container),
                                                     leaving.ObjectClass());
}

void AssignContainerNamesSafely(Session& session, std::span<const CK_OBJECT_HANDLE> results) noexcept {
    try {
        // A failure ends the pass: results named before it keep their names, and the rest go
        // without.
        ContainerNaming{session}.run(results);
    } catch (...) {
        // The search itself has succeeded, and the next one tries again.
    }
}

std::optional<RsaContainerPair> CheckRsaContainerPair(const Object& publicKey, const Object& privateKey) {
    const FullTemplate first = publicKey.storager().load(false);
    const FullTemplate second = privateKey.storager().load(false);
    const bool exchange = requiredAttribute<CKA_ENCRYPT>(first);
    const bool isPair = requiredAttribute<CKA_DECRYPT>(second) == exchange &&
                        requiredAttribute<CKA_KEY_TYPE>(first) == CKK_RSA &&
                        requiredAttribute<CKA_KEY_TYPE>(second) == CKK_RSA &&
                        first.ObjectClass() == CKO_PUBLIC_KEY && second.ObjectClass() == CKO_PRIVATE_KEY;
    if (!isPair) return std::nullopt;
    if (const auto bits = first.getAttribute<CKA_MODULUS_BITS>()) return RsaContainerPair{*bits, exchange};
    // Without CKA_MODULUS_BITS the size comes from the modulus: 256 bytes count as 8 * 256 = 2048
    // bits.
    return RsaContainerPair{static_cast<CK_ULONG>(CHAR_BIT * requiredAttribute<CKA_MODULUS>(first).size()),
                            exchange};
}

}  // namespace quorlet
