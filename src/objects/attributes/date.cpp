#include "objects/attributes/date.h"

#include <span>

#include "core/date.h"

namespace quorlet {
namespace {

// As lenient as std::stoi, since dates on tokens were accepted that way: blanks and a plus sign may lead, and
// anything may follow the digits. A field without digits gives 0, which no part of a date can be.
unsigned parseField(std::span<const CK_CHAR> field) {
    const auto isBlank = [](CK_CHAR c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto next = field.begin();
    while (next != field.end() && isBlank(*next)) ++next;
    if (next != field.end() && *next == '+') ++next;
    unsigned value = 0;
    for (; next != field.end() && *next >= '0' && *next <= '9'; ++next) value = value * 10 + (*next - '0');
    return value;
}

}  // namespace

std::optional<CalendarDate> parseDate(const CK_DATE& date) {
    const CalendarDate parsed{parseField(date.year), parseField(date.month), parseField(date.day)};
    if (!isValidDate(parsed.day, parsed.month, parsed.year)) return std::nullopt;
    return parsed;
}

}  // namespace quorlet
