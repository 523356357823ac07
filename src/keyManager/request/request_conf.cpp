#include "keyManager/request/request_conf.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "keyManager/openssl_support.h"

namespace quorlet {
namespace {

constexpr char kEscape = '\\';
constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kQuotes = "\"'`";
constexpr std::string_view kSectionMark = "::";
constexpr std::string_view kEnvironmentSection = "ENV";
constexpr std::string_view kEnvironmentPrefix = "ENV::";

std::string_view withoutLeading(std::string_view text, std::string_view characters) {
    return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

std::string_view withoutTrailing(std::string_view text, std::string_view characters) {
    return text.substr(0, text.find_last_not_of(characters) + 1);
}

// The position of the first of `characters` that no backslash hides, or the text's length.
std::size_t findUnescaped(std::string_view text, std::string_view characters) {
    for (std::size_t i = 0; i < text.size(); i += text[i] == kEscape ? 2 : 1) {
        if (characters.find(text[i]) != characters.npos) return i;
    }
    return text.size();
}

// A backslash continues a line unless another stands before it.
std::vector<std::string> joinedLines(std::string_view text) {
    std::vector<std::string> lines(1);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string& line = lines.back();
        line += withoutTrailing(text.substr(0, end), "\r");
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with(kEscape) && !line.ends_with(R"(\\)")) {
            line.pop_back();
        } else {
            lines.emplace_back();
        }
    }
    return lines;
}

// In that section a plain $NAME is a variable of the environment.
bool opensEnvironmentSection(std::string_view line) {
    if (!line.starts_with('[')) return false;
    std::string name{line.substr(1, line.find(']') - 1)};
    std::erase(name, kEscape);
    return withoutTrailing(withoutLeading(name, kBlanks), kBlanks) == kEnvironmentSection;
}

// $ENV::NAME, ${ENV::NAME} or $(ENV::NAME), unless it is escaped, quoted or in a comment.
bool expandsEnvironment(std::string_view line) {
    char openQuote = 0;
    for (std::size_t i = 0; i < line.size(); i += line[i] == kEscape ? 2 : 1) {
        const char c = line[i];
        if (openQuote != 0) {
            if (c == openQuote) openQuote = 0;
        } else if (kQuotes.find(c) != kQuotes.npos) {
            openQuote = c;
        } else if (c == '#') {
            return false;
        } else if (c == '$' && withoutLeading(line.substr(i + 1), "{(").starts_with(kEnvironmentPrefix)) {
            return true;
        }
    }
    return false;
}

// OpenSSL knows a directive by how its name begins, also behind "section::".
bool isDirective(std::string_view line) {
    const auto namesDirective = [](std::string_view name) {
        return name.starts_with(".include") || name.starts_with(".pragma");
    };
    const std::string_view rest = line.substr(findUnescaped(line, ":="));
    return namesDirective(line) ||
           (rest.starts_with(kSectionMark) && namesDirective(rest.substr(kSectionMark.size())));
}

bool isHarmless(std::string_view line) {
    // OpenSSL reads a long line in pieces, and takes a carriage return that ends a piece for the line's end.
    if (line.find('\r') != line.npos) return false;
    line = withoutLeading(line, kBlanks);
    return !isDirective(line) && !line.starts_with(kEnvironmentPrefix) && !opensEnvironmentSection(line) &&
           !expandsEnvironment(line);
}

// OpenSSL gets the very lines that were checked, so it cannot join them in another way.
std::string checkedText(std::string_view text) {
    std::string checked;
    for (const std::string& line : joinedLines(text)) {
        require(isHarmless(line), CKR_ARGUMENTS_BAD);
        checked += line + '\n';
    }
    return checked;
}

void freeValueList(STACK_OF(CONF_VALUE) * list) {
    sk_CONF_VALUE_pop_free(list, X509V3_conf_free);
}

// A null list has no entries.
template <typename Predicate>
bool anyEntry(const STACK_OF(CONF_VALUE) * list, Predicate holds) {
    for (int i = 0; i < sk_CONF_VALUE_num(list); ++i) {
        const CONF_VALUE& entry = *sk_CONF_VALUE_value(list, i);
        if (entry.name != nullptr && holds(entry)) return true;
    }
    return false;
}

bool isPolicyFile(const CONF_VALUE& entry) {
    return entry.name == std::string_view{"policy"} && entry.value != nullptr &&
           std::string_view{entry.value}.starts_with("file:");
}

// Asked of the loaded values, in which quotes, escapes and variables can hide nothing any more.
bool readsPolicyFile(const CONF* conf, const CONF_VALUE& extension) {
    constexpr std::string_view kCritical = "critical,";
    if (OBJ_sn2nid(extension.name) != NID_proxyCertInfo) return false;
    std::string_view value = extension.value;
    if (value.starts_with(kCritical)) value = withoutLeading(value.substr(kCritical.size()), kBlanks);

    const OpenSslPtr<STACK_OF(CONF_VALUE), freeValueList> items{
        X509V3_parse_list(std::string{value}.c_str())};
    return anyEntry(items.get(), [conf](const CONF_VALUE& item) {
        const bool namesSection = item.name[0] == '@';
        return namesSection ? anyEntry(NCONF_get_section(conf, item.name + 1), isPolicyFile)
                            : isPolicyFile(item);
    });
}

}  // namespace

ConfPtr loadRequestConf(std::string_view section, std::string_view key, std::string_view value) {
    const std::string text =
        checkedText("[" + std::string{section} + "]\n" + std::string{key} + "=" + std::string{value} + "\n");
    ConfPtr conf{orThrow(NCONF_new(nullptr), CKR_HOST_MEMORY)};
    const BioPtr input{orThrow(
        BIO_new_mem_buf(text.data(), checkedNarrow<int>(text.size(), CKR_ARGUMENTS_BAD)), CKR_HOST_MEMORY)};
    long failedLine = 0;
    require(NCONF_load_bio(conf.get(), input.get(), &failedLine) > 0, CKR_ARGUMENTS_BAD);
    require(!anyEntry(NCONF_get_section(conf.get(), kExtensionsSection),
                      [&](const CONF_VALUE& extension) { return readsPolicyFile(conf.get(), extension); }),
            CKR_ARGUMENTS_BAD);
    return conf;
}

}  // namespace quorlet
