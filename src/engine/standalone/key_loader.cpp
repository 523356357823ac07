/*
 * Turns a pkcs11: URI into an OpenSSL key backed by objects on a token. load_key folds the URI's
 * attributes into a KeyQuery, which must leave exactly one device, and opens a session there. For
 * a public key it searches at once; for a private key it logs in first, then finds the private
 * object and its public partner. The PIN comes from the URI, from a file that the URI names, or
 * from a prompt.
 */
#include "engine/standalone/key_loader.h"

#include <openssl/bio.h>
#include <openssl/ui.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engine/hard/token_keys.h"
#include "engine/p11/template.h"

namespace quorlet::engine {
namespace {

constexpr int kMaxPinSize = 4096;

struct ObjectType {
    std::string_view name;
    CK_OBJECT_CLASS objectClass;
};

constexpr ObjectType kObjectTypes[] = {
    {"public", CKO_PUBLIC_KEY},     {"private", CKO_PRIVATE_KEY}, {"cert", CKO_CERTIFICATE},
    {"secret-key", CKO_SECRET_KEY}, {"data", CKO_DATA},
};

// What a URI says.
struct KeyQuery {
    // Starts as all the devices with a token, and each token attribute of the URI narrows it.
    std::vector<Device> devices;
    Template search;
    // Also part of `search`, but kept apart so that findKeyPair can look for the public half by it
    // alone.
    std::optional<Bytes> id;
    std::optional<CK_OBJECT_CLASS> objectClass;
    std::optional<Secret> pin;
    std::optional<std::string> pinFile;
};

CK_OBJECT_CLASS classNamed(std::string_view name) {
    const auto* type = std::ranges::find(kObjectTypes, name, &ObjectType::name);
    require(type != std::end(kObjectTypes), Reason::WrongUri);
    return type->objectClass;
}

std::string pathOf(std::string_view source) {
    constexpr std::string_view kPrefix = "file:";
    // The path is later passed on as a C string, which a zero byte would cut short. For example,
    // "file:/run/pin" gives "/run/pin".
    require(source.starts_with(kPrefix) && source.find('\0') == std::string_view::npos, Reason::WrongUri);
    return std::string{source.substr(kPrefix.size())};
}

void apply(KeyQuery& query, const UriAttribute& attribute) {
    switch (attribute.field) {
    case UriField::Id:
        query.search.add({CKA_ID, attribute.value});
        query.id = copyOf(attribute.value);
        break;
    case UriField::Object:
        query.search.add({CKA_LABEL, attribute.value});
        break;
    case UriField::Type:
        // Not added to `search`: load_key checks the class against the half it wants, and
        // find_object adds the class itself.
        query.objectClass = classNamed(attribute.text());
        break;
    case UriField::PinValue:
        query.pin = attribute.value;
        break;
    case UriField::PinSource:
        query.pinFile = pathOf(attribute.text());
        break;
    default:
        // The fields left over describe a token, not an object on it, so they choose among
        // devices.
        keepMatching(query.devices, attribute);
    }
}

char* charsOf(Secret& buffer) {
    return reinterpret_cast<char*>(buffer.data());
}

// An empty line is no PIN.
std::optional<Secret> firstLine(Secret text) {
    const auto endsLine = [](std::uint8_t byte) { return byte == '\0' || byte == '\r' || byte == '\n'; };
    // Cuts at the first line end or zero byte, so "1234\r\n" gives "1234" and the unused rest of a
    // fixed-size buffer goes too.
    text.erase(std::ranges::find_if(text, endsLine), text.end());
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<Secret> readPinFile(const std::string& path) {
    const Owner<BIO, BIO_free> file{BIO_new_file(path.c_str(), "r")};
    require(file != nullptr);
    Secret line(kMaxPinSize);
    if (BIO_gets(file.get(), charsOf(line), kMaxPinSize) <= 0) return std::nullopt;
    return firstLine(std::move(line));
}

std::optional<Secret> qv_eng_prompt_pin(const PinPrompt& prompt) {
    // UI_add_input_string counts its maximum without the closing zero byte, hence the one extra.
    Secret answer(kMaxPinSize + 1);
    const Owner<UI, UI_free> ui{nonNull(UI_new_method(prompt.method))};
    if (prompt.data != nullptr) UI_add_user_data(ui.get(), prompt.data);
    const bool answered =
        UI_add_input_string(ui.get(), "Enter PKCS#11 token PIN: ", UI_INPUT_FLAG_DEFAULT_PWD, charsOf(answer),
                            1, kMaxPinSize) > 0 &&
        UI_process(ui.get()) == 0;
    return answered ? firstLine(std::move(answer)) : std::nullopt;
}

// Without a PIN it does nothing, and the search finds what is public.
void logIn(const Session& session, const KeyQuery& query, const PinPrompt& prompt) {
    // PKCS#11 shares the login among all of an application's sessions with a token, so an earlier
    // key may have logged in already, and a second C_Login would fail. This state is that of a
    // read-write session, the kind load_key opens.
    if (session.info().state == CKS_RW_USER_FUNCTIONS) return;
    require(!(query.pin && query.pinFile), Reason::AmbiguousP11Uri);
    // A PIN file without a PIN does not lead on to the prompt: the result is no login.
    const auto pin = query.pin       ? query.pin
                     : query.pinFile ? readPinFile(*query.pinFile)
                                     : qv_eng_prompt_pin(prompt);
    if (pin) session.call(&CK_FUNCTION_LIST::C_Login, CKU_USER, inputPointer(*pin), lengthOf(*pin));
}

// The session is still the loader's alone, so there is no need for its lock.
TokenObject find_object(const SessionPtr& session, Template search, CK_OBJECT_CLASS keyClass) {
    search.add({CKA_CLASS, keyClass});
    auto attributes = search.array();
    session->call(&CK_FUNCTION_LIST::C_FindObjectsInit, attributes.data(),
                  static_cast<CK_ULONG>(attributes.size()));
    // Room for one more than is wanted.
    CK_OBJECT_HANDLE found[2] = {};
    CK_ULONG count = 0;
    const CK_RV rv =
        session->tryCall(&CK_FUNCTION_LIST::C_FindObjects, found, CK_ULONG{std::size(found)}, &count);
    // Ends the search even when C_FindObjects failed, since a session with a search still active
    // refuses to start another. That is why both calls use tryCall and are checked afterwards, the
    // find first.
    const CK_RV finalRv = session->tryCall(&CK_FUNCTION_LIST::C_FindObjectsFinal);
    checkRv(rv);
    checkRv(finalRv);
    // Two handles are enough to tell that a match is not unique. With none, the next check fails
    // without a reason of its own, and the callers supply one through failingAs.
    require(count <= 1, Reason::AmbiguousP11Uri);
    require(count == 1);
    return {session, found[0]};
}

TokenObject findPublicKey(const SessionPtr& session, const Template& search) {
    return failingAs(Reason::CouldNotFindPublicKey,
                     [&] { return find_object(session, search, CKO_PUBLIC_KEY); });
}

TokenKeyPair findKeyPair(const SessionPtr& session, const KeyQuery& query) {
    const TokenObject privateKey = failingAs(
        Reason::CouldNotFindPrivateKey, [&] { return find_object(session, query.search, CKO_PRIVATE_KEY); });
    // The two halves of a pair share their CKA_ID. If the URI gives none, the private key's own is
    // read, so a URI with just a label still leads to the public half, whatever that one's label
    // is.
    const Bytes id = query.id ? *query.id : failingAs(qv_eng_ckr_to_reason(CKR_ATTRIBUTE_VALUE_INVALID), [&] {
        return privateKey.readBytes(CKA_ID);
    });
    const TokenObject publicKey = findPublicKey(session, {{CKA_ID, id}});
    return {privateKey, publicKey};
}

}  // namespace

PkeyPtr load_key(const Pkcs11Library& library, std::string_view uri, KeyHalf half, const PinPrompt& prompt) {
    KeyQuery query{library.devices()};
    for (const UriAttribute& attribute : qv_eng_p11_uri_parse(uri)) apply(query, attribute);
    // The URI of a private key also serves for its public half.
    const CK_OBJECT_CLASS named = query.objectClass.value_or(CKO_PRIVATE_KEY);
    // So type=public is refused when a private key is wanted, and type=cert, though a known name,
    // is refused for both halves.
    require(named == CKO_PRIVATE_KEY || (named == CKO_PUBLIC_KEY && half == KeyHalf::Public),
            Reason::WrongUri);
    require(!query.devices.empty(), Reason::CouldNotFindToken);
    require(query.devices.size() == 1, Reason::AmbiguousP11Uri);

    const SessionPtr session = library.openSession(query.devices.front(), CKF_RW_SESSION);
    if (half == KeyHalf::Public) {
        // No login on this path, so the public key must be visible without one. The private half
        // of the pair gets the session alone.
        const TokenObject publicKey = findPublicKey(session, query.search);
        return newTokenKey({{session}, publicKey});
    }
    logIn(*session, query, prompt);
    return newTokenKey(findKeyPair(session, query));
}

}  // namespace quorlet::engine
