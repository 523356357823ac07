// Reads the characters of a CK_DATE as a calendar date.
#pragma once

#include <quorlet/pkcs11.h>

#include <compare>
#include <optional>

namespace quorlet {

struct CalendarDate {
    unsigned year;
    unsigned month;
    unsigned day;

    auto operator<=>(const CalendarDate&) const = default;
};

// Nothing when a field has no digits or the calendar has no such day. A date taken from an attribute always
// parses, since attributes refuse the others.
std::optional<CalendarDate> parseDate(const CK_DATE& date);

}  // namespace quorlet
