/*
 * Splits a pkcs11: URI into typed attributes and decodes their values. The parser cuts at the
 * separators first and decodes each piece afterwards, so an encoded separator inside a value does
 * not split it. An unknown name, a name in the wrong section or a bad escape refuses the whole
 * URI.
 */
#include "engine/standalone/p11_uri.h"

#include <algorithm>

#include "engine/errors.h"

namespace quorlet::engine {
namespace {

constexpr std::string_view kScheme = "pkcs11:";

enum class Section { Path, Query };

struct FieldName {
    std::string_view text;
    Section section;
    UriField field;
};

constexpr FieldName kFieldNames[] = {
    {"manufacturer=", Section::Path, UriField::Manufacturer},
    {"serial=", Section::Path, UriField::Serial},
    {"model=", Section::Path, UriField::Model},
    {"token=", Section::Path, UriField::Token},
    {"id=", Section::Path, UriField::Id},
    {"object=", Section::Path, UriField::Object},
    {"type=", Section::Path, UriField::Type},
    {"pin-value=", Section::Query, UriField::PinValue},
    {"pin-source=", Section::Query, UriField::PinSource},
};

int takeHexDigit(std::string_view& text) {
    const int digit = text.empty() ? -1 : OPENSSL_hexchar2int(text.front());
    require(digit >= 0, Reason::WrongUri);
    text.remove_prefix(1);
    return digit;
}

Secret percentDecode(std::string_view text) {
    Secret bytes;
    while (!text.empty()) {
        int byte = text.front();
        text.remove_prefix(1);
        if (byte == '%') {
            // "%3B" gives 3 << 4 = 0x30, then 0x30 | 0xB = 0x3B, a semicolon. "%3" at the end of
            // the text fails at the second digit.
            byte = takeHexDigit(text) << 4;
            byte |= takeHexDigit(text);
        }
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

UriAttribute parseAttribute(std::string_view text, Section section) {
    // The names include their "=", so a bare "id" matches nothing, and the section must fit too:
    // pin-value before the "?" is refused.
    const auto* name = std::ranges::find_if(kFieldNames, [&](const FieldName& candidate) {
        return candidate.section == section && text.starts_with(candidate.text);
    });
    require(name != std::end(kFieldNames), Reason::WrongUri);
    text.remove_prefix(name->text.size());
    return {name->field,
            name->field == UriField::Type ? Secret{text.begin(), text.end()} : percentDecode(text)};
}

}  // namespace

std::vector<UriAttribute> qv_eng_p11_uri_parse(std::string_view uri) {
    require(uri.starts_with(kScheme), Reason::WrongUri);
    uri.remove_prefix(kScheme.size());
    std::vector<UriAttribute> attributes;
    if (uri.empty()) return attributes;

    for (Section section = Section::Path;;) {
        const std::size_t end = uri.find_first_of(section == Section::Path ? ";?" : "&");
        // "token=A;id=%01?pin-value=12" gives Token "A", Id with the single byte 1, and PinValue
        // "12". An empty piece, as after a trailing ";", matches no name and is refused.
        attributes.push_back(parseAttribute(uri.substr(0, end), section));
        if (end == std::string_view::npos) return attributes;
        // The query section is cut at "&" alone, so a later "?" belongs to a value and the path
        // section does not come back.
        if (uri[end] == '?') section = Section::Query;
        uri.remove_prefix(end + 1);
    }
}

}  // namespace quorlet::engine
