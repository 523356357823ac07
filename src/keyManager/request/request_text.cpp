/*
 * Fills a certificate request's subject, attributes and extensions from named UTF-8 texts. Subject
 * fields are split into an optional ASN.1 type and text and appended one by one. Attribute values
 * are first gathered by name, and extensions in one stack, before either reaches the request.
 * Values that bring configuration sections are loaded by loadRequestConf, and an X509V3_CTX then
 * lets OpenSSL's parsers find both those sections and the request. The request is changed in
 * place, so an exception partway can leave earlier fields in it.
 */
#include "keyManager/request/request_text.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "keyManager/openssl_support.h"
#include "keyManager/request/request_conf.h"

namespace quorlet {
namespace {

using namespace std::string_view_literals;

// The stack owns its elements, so each extension must be freed along with it. This gives the
// two-argument call the one-argument shape that OpenSslPtr needs.
void freeExtensionList(STACK_OF(X509_EXTENSION) * list) {
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
}

using Asn1StringPtr = OpenSslPtr<ASN1_STRING, ASN1_STRING_free>;
using Asn1ValuePtr = OpenSslPtr<ASN1_TYPE, ASN1_TYPE_free>;
using RequestAttributePtr = OpenSslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using ExtensionList = OpenSslPtr<STACK_OF(X509_EXTENSION), freeExtensionList>;

constexpr std::string_view kGeneratorPrefix = "ASN1:";

struct Asn1TypeNames {
    int tag;
    // Rows with fewer than three names end in empty views, which an empty name would match.
    std::string_view names[3];
};

constexpr Asn1TypeNames kAsn1Types[] = {
    {V_ASN1_BOOLEAN, {"BOOL", "BOOLEAN"}},
    {V_ASN1_INTEGER, {"INT", "INTEGER"}},
    {V_ASN1_BIT_STRING, {"BITSTR", "BITSTRING"}},
    {V_ASN1_OCTET_STRING, {"OCT", "OCTETSTRING"}},
    {V_ASN1_NULL, {"NULL"}},
    {V_ASN1_OBJECT, {"OID", "OBJECT"}},
    {V_ASN1_ENUMERATED, {"ENUM", "ENUMERATED"}},
    {V_ASN1_UTF8STRING, {"UTF8", "UTF8STRING"}},
    {V_ASN1_SEQUENCE, {"SEQ", "SEQUENCE"}},
    {V_ASN1_SET, {"SET"}},
    {V_ASN1_NUMERICSTRING, {"NUMERIC", "NUMERICSTRING"}},
    {V_ASN1_PRINTABLESTRING, {"PRINTABLE", "PRINTABLESTRING"}},
    {V_ASN1_T61STRING, {"T61", "T61STRING", "TELETEXSTRING"}},
    {V_ASN1_IA5STRING, {"IA5", "IA5STRING"}},
    {V_ASN1_UTCTIME, {"UTC", "UTCTIME"}},
    {V_ASN1_GENERALIZEDTIME, {"GENTIME", "GENERALIZEDTIME"}},
    {V_ASN1_VISIBLESTRING, {"VISIBLE", "VISIBLESTRING"}},
    {V_ASN1_GENERALSTRING, {"GENSTR", "GENERALSTRING"}},
    {V_ASN1_UNIVERSALSTRING, {"UNIV", "UNIVERSALSTRING"}},
    {V_ASN1_BMPSTRING, {"BMP", "BMPSTRING"}},
};

// The fields that may be longer than OpenSSL's own table allows.
struct FieldLimit {
    int nid;
    long characters;
};

constexpr FieldLimit kFieldLimits[] = {
    {NID_commonName, 1024},
    {NID_organizationName, 1024},
    {NID_organizationalUnitName, 1024},
    {NID_pkcs9_emailAddress, 255},
};

// The host's locale must have no say.
constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The first test keeps an empty name, as in ":text", from matching the unused places in the table.
std::optional<int> asn1TypeTag(std::string_view name) {
    if (name.empty()) return std::nullopt;
    const auto matches = [name](std::string_view known) {
        // Only the name sought is put into capitals, so the table's names must be written in
        // capitals: "Utf8" finds "UTF8".
        return std::ranges::equal(name, known, {}, asciiUpper);
    };
    for (const Asn1TypeNames& type : kAsn1Types) {
        if (std::ranges::any_of(type.names, matches)) return type.tag;
    }
    return std::nullopt;
}

// The text is a view into the value that was split, so it must not outlive that value.
struct TypedText {
    std::optional<int> tag;
    std::string_view text;
};

// A value that does not begin with a type's name and a colon is all text.
TypedText splitType(std::string_view value) {
    // "PRINTABLE:AB" gives the printable string's tag and "AB". "Unit:7" stays whole with no tag,
    // because "Unit" names no type. Only the first colon separates, so the text after a type may
    // contain more.
    const std::size_t colon = value.find(':');
    const auto tag = colon == value.npos ? std::nullopt : asn1TypeTag(value.substr(0, colon));
    return {tag, tag ? value.substr(colon + 1) : value};
}

// OpenSSL takes lengths as int and reads a negative one as a request to measure the string itself,
// so a size that does not fit has to be refused, not cut.
int textLength(std::string_view text) {
    return checkedNarrow<int>(text.size(), CKR_ARGUMENTS_BAD);
}

// What OpenSSL would make of the text, but for the limit.
Asn1StringPtr convertField(const FieldLimit& field, std::string_view text) {
    const ASN1_STRING_TABLE& rule = *orThrow(ASN1_STRING_TABLE_get(field.nid));
    // The string types the table permits for this field are narrowed by OpenSSL's process-wide
    // default mask, unless the rule is flagged to ignore that mask.
    const unsigned long types =
        (rule.flags & STABLE_NO_MASK) != 0 ? rule.mask : rule.mask & ASN1_STRING_get_default_mask();
    ASN1_STRING* converted = nullptr;
    // The limits count characters, not bytes: 1024 Cyrillic letters pass a limit of 1024 although
    // they take 2048 bytes in UTF-8. The call also refuses malformed UTF-8 and text that none of
    // the permitted types can hold.
    require(ASN1_mbstring_ncopy(&converted, asBytes(text).data(), textLength(text), MBSTRING_UTF8, types,
                                rule.minsize, field.characters) >= 0,
            CKR_ARGUMENTS_BAD);
    return Asn1StringPtr{converted};
}

void addSubjectField(X509_NAME* subject, const NamedText& field) {
    const auto add = [&](int type, const unsigned char* bytes, int length) {
        constexpr int kAtTheEnd = -1;
        constexpr int kOwnRdn = 0;
        // With a V_ASN1 type OpenSSL stores the bytes as they are; with MBSTRING_UTF8 it converts
        // the text and applies its own table of limits. A new RDN for each entry keeps repeated
        // names apart.
        require(X509_NAME_add_entry_by_txt(subject, field.name.c_str(), type, bytes, length, kAtTheEnd,
                                           kOwnRdn) == 1,
                CKR_ARGUMENTS_BAD);
    };
    const auto [tag, text] = splitType(field.value);
    // A name keeps its values as strings, and OpenSSL's encoder would read these two as other structures.
    require(tag != V_ASN1_OBJECT && tag != V_ASN1_BOOLEAN, CKR_ARGUMENTS_BAD);

    // Short name, long name and dotted form of one field give the same NID, so the limit holds for
    // every spelling. An unregistered identifier gives NID_undef, which is in no row.
    const auto* limit = std::ranges::find(kFieldLimits, OBJ_txt2nid(field.name.c_str()), &FieldLimit::nid);
    if (limit == std::end(kFieldLimits)) {
        add(tag.value_or(MBSTRING_UTF8), asBytes(text).data(), textLength(text));
        return;
    }
    // Typed text passes through here as well, so the minimum and the raised maximum hold for it
    // too.
    const Asn1StringPtr converted = convertField(*limit, text);
    // The type passed here is not a text format, so OpenSSL does not check the length against its
    // shorter limit again. The entry copies the bytes, and `converted` can be freed on return.
    add(tag.value_or(ASN1_STRING_type(converted.get())), ASN1_STRING_get0_data(converted.get()),
        ASN1_STRING_length(converted.get()));
}

// The context only borrows the request and the configuration, so both must stay alive while it is
// used. With the request in it, an extension such as subjectKeyIdentifier=hash is computed from
// the request's public key, which must have been set by then.
X509V3_CTX contextFor(X509_REQ* request, const ConfPtr& conf) {
    X509V3_CTX context{};
    X509V3_set_ctx(&context, nullptr, nullptr, request, nullptr, 0);
    X509V3_set_nconf(&context, conf.get());
    return context;
}

// "NULL" needs its own test because it has no colon for splitType to find. "INT:5" is for the
// generator and "Room 5" is plain text. Modifiers such as "FORMAT:" are not type names, so they
// need the "ASN1:" prefix to be recognised.
bool isGeneratorValue(std::string_view value) {
    return value == "NULL" || value.starts_with(kGeneratorPrefix) || splitType(value).tag.has_value();
}

// For a SET or SEQUENCE that brings its own sections: the generator's text that names the first of them.
std::optional<std::string> referenceToFirstSection(const std::string& value) {
    // "SEQ:", a new line, "[s1]", a new line and "a=INT:1" give "SEQUENCE:s1": the brackets are at
    // 5 and 8, so 8 - 5 - 1 = 2 characters are taken between them.
    const bool set = value.starts_with("SET:");
    if (!set && !value.starts_with("SEQ:") && !value.starts_with("SEQUENCE:")) return std::nullopt;
    const std::size_t open = value.find('[');
    // Without a '[' this search starts at npos and finds nothing, so the one test below covers
    // both brackets.
    const std::size_t close = value.find(']', open);
    if (close == value.npos) return std::nullopt;
    return (set ? "SET:" : "SEQUENCE:") + value.substr(open + 1, close - open - 1);
}

Asn1ValuePtr generateValue(X509_REQ* request, const NamedText& attribute) {
    // The prefix belongs to the syntax of extensions; ASN1_generate_v3 expects the text after it.
    const std::string value =
        attribute.value.substr(attribute.value.starts_with(kGeneratorPrefix) ? kGeneratorPrefix.size() : 0);
    const auto reference = referenceToFirstSection(value);
    // A value without sections needs no configuration. A SET or SEQUENCE that names a section but
    // does not bring it fails here, since the generator has nowhere to look it up.
    if (!reference) return Asn1ValuePtr{orThrow(ASN1_generate_v3(value.c_str(), nullptr), CKR_ARGUMENTS_BAD)};

    // The whole value is loaded, so that its further lines become sections; the generator is then
    // given only the reference to the first one. `conf` must live until the generator returns,
    // because the context points to it.
    const ConfPtr conf = loadRequestConf(kAttributesSection, attribute.name, value);
    X509V3_CTX context = contextFor(request, conf);
    return Asn1ValuePtr{orThrow(ASN1_generate_v3(reference->c_str(), &context), CKR_ARGUMENTS_BAD)};
}

// Makes the attribute with its first value.
void addAttributeValue(RequestAttributePtr& attribute, const std::string& name, int type, const void* data,
                       int length) {
    if (attribute) {
        // Despite its name, this call appends to the attribute's set of values and keeps those
        // already there.
        requireDone(X509_ATTRIBUTE_set1_data(attribute.get(), type, data, length) == 1);
    } else {
        const auto* bytes = static_cast<const unsigned char*>(data);
        attribute.reset(orThrow(X509_ATTRIBUTE_create_by_txt(nullptr, name.c_str(), type, bytes, length)));
    }
}

void addGeneratedValue(RequestAttributePtr& attribute, const std::string& name, const ASN1_TYPE& value) {
    // With this length OpenSSL takes the data as a pointer to an ASN.1 object and duplicates it,
    // so the generated value still belongs to the caller.
    constexpr int kCopyTheObject = -1;
    // OpenSSL would drop a value with tag 0. With another class than the universal one, or a tag that has the
    // bit of its text formats, it would read the object's own memory as text.
    requireDone(value.type > V_ASN1_EOC && (value.type & MBSTRING_FLAG) == 0);
    // A boolean is passed as a pointer that is null or not.
    const bool isFalse = value.type == V_ASN1_BOOLEAN && value.value.boolean == 0;
    addAttributeValue(attribute, name, value.type, isFalse ? nullptr : value.value.ptr, kCopyTheObject);
}

// The generator reads Latin-1 unless it is told otherwise, and the names of signing tools are in Russian.
std::string signToolInUtf8(const std::string& value) {
    constexpr auto kPlain = "ASN1:UTF8String:"sv;
    constexpr auto kInUtf8 = "ASN1:FORMAT:UTF8,UTF8String:"sv;
    if (value.starts_with(kInUtf8)) return value;
    require(value.starts_with(kPlain), CKR_ARGUMENTS_BAD);
    // The modifier has to stand before the type: "ASN1:UTF8String:X" becomes
    // "ASN1:FORMAT:UTF8,UTF8String:X".
    return std::string{kInUtf8} + value.substr(kPlain.size());
}

ConfPtr loadExtension(const NamedText& extension) {
    const int nid = OBJ_txt2nid(extension.name.c_str());
    return loadRequestConf(kExtensionsSection,
                           nid == NID_undef ? extension.name.c_str() : orThrow(OBJ_nid2sn(nid)),
                           nid == NID_subjectSignTool ? signToolInUtf8(extension.value) : extension.value);
}

}  // namespace

void setRequestSubject(X509_REQ* request, const NamedTexts& fields) {
    X509_NAME* subject = orThrow(X509_REQ_get_subject_name(request));
    for (const NamedText& field : fields) addSubjectField(subject, field);
}

void addRequestAttributes(X509_REQ* request, const NamedTexts& attributes) {
    std::map<std::string, RequestAttributePtr> byName;
    for (const NamedText& text : attributes) {
        // A new name starts with a null pointer, which tells addAttributeValue to create the
        // attribute; later values of that name join it.
        RequestAttributePtr& attribute = byName[text.name];
        if (isGeneratorValue(text.value)) {
            addGeneratedValue(attribute, text.name, *generateValue(request, text));
        } else {
            addAttributeValue(attribute, text.name, V_ASN1_UTF8STRING, text.value.data(),
                              textLength(text.value));
        }
    }
    // OpenSSL refuses a type that came under two names.
    for (const auto& [name, attribute] : byName)
        requireDone(X509_REQ_add1_attr(request, attribute.get()) == 1);
}

void addRequestExtensions(X509_REQ* request, const NamedTexts& extensions) {
    // Without this a request with no extensions would still go through the step that adds the
    // extension attribute.
    if (extensions.empty()) return;
    const ExtensionList list{orThrow(sk_X509_EXTENSION_new_null())};
    for (const NamedText& extension : extensions) {
        const ConfPtr conf = loadExtension(extension);
        X509V3_CTX context = contextFor(request, conf);
        // The call wants the address of a stack pointer. As the stack exists already, it adds to
        // that one, and `list` remains its owner.
        auto* target = list.get();
        requireDone(X509V3_EXT_add_nconf_sk(conf.get(), &context, kExtensionsSection, &target) == 1);
    }
    // One call for the whole stack puts all extensions into a single extension request attribute.
    // The stack is encoded into it and still has to be freed here.
    requireDone(X509_REQ_add_extensions(request, list.get()) == 1);
}

}  // namespace quorlet
