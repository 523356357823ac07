// The calendar check behind the date attributes.
#pragma once

namespace quorlet {

constexpr bool isValidDate(unsigned day, unsigned month, unsigned year) {
    // Checking the month first keeps month - 1 inside the table below.
    if (day < 1 || month < 1 || month > 12 || year < 1900 || year > 9999) return false;
    constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leapYear = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // 29 February passes for 2000, divisible by 400, but fails for 1900.
    return day <= kDaysInMonth[month - 1] + (month == 2 && leapYear ? 1 : 0);
}

}  // namespace quorlet
