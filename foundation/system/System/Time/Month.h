// A month number, 1 for January to 12 for December.
#pragma once

#include <cstdint>

namespace System::Time {

class Month {
public:
    constexpr Month(int32_t number) : m_number(number) {}

    constexpr int32_t toStorage() const { return m_number; }

    // 31, 30 or 28 by the Gregorian calendar, 29 for February of a leap year (a year above 0
    // divisible by 4 and either not by 100 or by 400); 0 for a number outside 1 to 12.
    static constexpr uint32_t daysInMonth(Month month, int32_t year)
    {
        constexpr uint32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int32_t m = month.toStorage();
        if (m < 1 || m > 12) {
            return 0;
        }
        if (m == 2 && year > 0 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) {
            return 29;
        }
        return lengths[m - 1];
    }

    friend constexpr bool operator==(Month a, Month b) = default;

private:
    int32_t m_number;
};

} // namespace System::Time
