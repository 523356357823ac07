/*
 * Turns UTF-16 into UTF-8 one code point at a time: a surrogate pair is joined, a lone half is
 * replaced, and the result is appended as one to four bytes.
 */
#include "platform/text.h"

namespace quorlet::platform {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string& out, char32_t point) {
    constexpr unsigned char kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
    // U+20AC passes the first two tests, so two bytes follow the lead byte: E2 82 AC.
    int following = (point >= 0x80) + (point >= 0x800) + (point >= 0x10000);
    out += static_cast<char>(kLeadBits[following] | (point >> (6 * following)));
    while (following-- > 0) out += static_cast<char>(0x80 | ((point >> (6 * following)) & 0x3F));
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (isHighSurrogate(point) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The increment consumes the
            // low half, which would otherwise be read again as unpaired.
            point = 0x10000 + ((point & 0x3FF) << 10) + (text[++i] & 0x3FF);
        } else if (isHighSurrogate(point) || isLowSurrogate(point)) {
            point = kReplacementCharacter;
        }
        appendUtf8(result, point);
    }
    return result;
}

}  // namespace quorlet::platform
