// Drives an application's templates through create, set, get, find and destroy in the built module.
//
// Whatever the templates: a refused call changes nothing, an object stays readable, a secret stays hidden,
// and what was stored on the token is found again.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "objects/attributes/attribute_catalogue.h"
#include "simulator/pcsc/service.h"
#include "support/client.h"

namespace quorlet::test {
namespace {

constexpr std::size_t kMaxCalls = 12;
constexpr std::size_t kMaxEntries = 8;

void check(bool holds) {
    if (!holds) std::abort();
}

// Gives zeros once the input is used up.
class Input {
public:
    explicit Input(BlobView bytes) : rest_{bytes} {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t byte() { return empty() ? 0 : take(1)[0]; }
    Blob take(std::size_t count) {
        const BlobView taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return {taken.begin(), taken.end()};
    }

    // Mostly from the catalogue, or hardly any call would get past the first check.
    CK_ATTRIBUTE_TYPE type() {
        const std::size_t index = byte();
        return index < std::size(catalogue::kAttributes) ? catalogue::kAttributes[index].type : index;
    }

    // Mostly of the type's own kind, for the same reason.
    Value value(CK_ATTRIBUTE_TYPE type) {
        constexpr std::uint8_t kRaw = 0x80;
        static CK_BYTE block[200];
        const std::uint8_t choice = byte();
        const ValueKind kind = valueKindOf(type);
        // Only real pointers: nobody can check an address that an application makes up.
        if (kind == ValueKind::BufferList) return Value::of(CK_VENDOR_BUFFER{block, choice % sizeof block});
        if (choice >= kRaw) return take(byte() * (choice - kRaw + 1));
        if (kind == ValueKind::Bool) return choice % 2 != 0;
        if (kind == ValueKind::Ulong) return choice;
        return take(choice);
    }

    Attributes attributes() {
        Attributes result;
        for (std::size_t left = byte() % kMaxEntries; left > 0; --left) {
            const CK_ATTRIBUTE_TYPE next = type();
            result = result.with({{next, value(next)}});
        }
        return result;
    }

    Attributes newObject() {
        const Attributes starts[] = {
            {},
            {{CKA_CLASS, CKO_DATA}},
            {{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_TYPE, CKC_X_509}, {CKA_VALUE, "x"}},
            {{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, CKK_GOST28147}, {CKA_VALUE, countingBytes(32)}},
            {{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_KEY_TYPE, CKK_RSA}},
            {{CKA_CLASS, CKO_VENDOR_AUTHENTICATOR}},
            {{CKA_CLASS, CKO_VENDOR_PROTOCOL_CONTEXT}},
        };
        const Attributes& start = starts[byte() % std::size(starts)];
        return start.with(attributes());
    }

private:
    BlobView rest_;
};

// Initialising costs far more than a run, so all runs share one initialisation.
Client& initialisedClient() {
    auto& service = sim::Service::instance();
    static Client client;
    if (client.session == CK_INVALID_HANDLE) {
        service.clear({.record = false});
        service.addReader();
        service.insertCard(sim::makeToken());
        client.initialize();
    }
    return client;
}

class Run {
public:
    explicit Run(BlobView bytes) : input_{bytes} {
        static const auto kEmptyToken = sim::makeToken().memory;
        sim::Service::instance().card().memory = kEmptyToken;
        startAfresh();
    }

    void makeCalls() {
        constexpr void (Run::*kCalls[])() = {&Run::create, &Run::set, &Run::get, &Run::find, &Run::destroy};
        for (std::size_t i = 0; i < kMaxCalls && !input_.empty(); ++i) {
            (this->*kCalls[input_.byte() % std::size(kCalls)])();
        }
        check(client_.find().size() == objects_.size());
        const std::size_t stored = client_.find({{CKA_TOKEN, true}}).size();
        if (stored == 0) return;
        startAfresh();
        check(client_.find().size() == stored);
    }

private:
    // The module forgets all that it has read with its last session.
    void startAfresh() {
        mustSucceed(client_.p11->C_CloseAllSessions(client_.slot));
        client_.openSession();
        client_.login();
    }

    CK_OBJECT_HANDLE someObject() {
        return objects_.empty() ? CK_INVALID_HANDLE : objects_[input_.byte() % objects_.size()];
    }

    std::optional<Value> read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        Value value;
        return client_.tryGet(object, type, &value) == CKR_OK ? std::optional{value} : std::nullopt;
    }

    bool hidesValue(CK_OBJECT_HANDLE object) const {
        return client_.tryGet(object, CKA_VALUE) == CKR_ATTRIBUTE_SENSITIVE;
    }

    void create() {
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        if (client_.tryCreate(input_.newObject(), &object) == CKR_OK) objects_.push_back(object);
    }

    void set() {
        const CK_OBJECT_HANDLE object = someObject();
        const Attributes changes = input_.attributes();
        const bool wasHidden = hidesValue(object);
        std::map<CK_ATTRIBUTE_TYPE, std::optional<Value>> before;
        for (const auto& change : changes) before[change.type] = read(object, change.type);

        if (client_.trySet(object, changes) == CKR_OK) {
            check(read(object, CKA_CLASS).has_value());
        } else {
            for (const auto& [type, value] : before) check(read(object, type) == value);
        }
        check(!wasHidden || hidesValue(object));
    }

    // Each buffer is exactly as long as stated, so that the sanitizer sees one byte too many.
    void get() {
        const CK_OBJECT_HANDLE object = someObject();
        const Attributes request = input_.attributes();
        client_.p11->C_GetAttributeValue(client_.session, object, request.data(), request.size());
    }

    // Every token has hardware-feature objects that no run creates. A search finds them only when it asks for
    // their class, and then finds nothing else.
    void find() {
        const Attributes search = input_.attributes();
        const bool features = std::ranges::any_of(search, [](const Attributes::Entry& entry) {
            return entry.type == CKA_CLASS && entry.value == Value{CKO_HW_FEATURE};
        });
        std::vector<CK_OBJECT_HANDLE> found;
        client_.tryFind(search, &found);
        for (const CK_OBJECT_HANDLE object : found) {
            const auto created = std::count(objects_.begin(), objects_.end(), object);
            check(features ? created == 0 && read(object, CKA_CLASS) == Value{CKO_HW_FEATURE} : created == 1);
        }
    }

    void destroy() {
        const CK_OBJECT_HANDLE object = someObject();
        if (client_.tryDestroy(object) == CKR_OK) std::erase(objects_, object);
    }

    Input input_;
    Client& client_ = initialisedClient();
    std::vector<CK_OBJECT_HANDLE> objects_;
};

}  // namespace
}  // namespace quorlet::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorlet::test::Run{{data, size}}.makeCalls();
    return 0;
}
