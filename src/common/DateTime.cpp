/*
 * Converts between Unix time, calendar fields and the day-count date-time of DateTime.h. Calendar
 * work goes through two integer routines that count days from 1970-01-01 in years that start on 1
 * March, so a leap day is the last day of its year. Conversions out of a date-time first round to
 * whole milliseconds, so that fractions such as 0.1 s land on the intended second.
 */
#include "common/DateTime.h"

#include <cmath>
#include <cstdio>

namespace qor {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Moving January and February into the previous year puts 29 February at the end. For example,
    // 1970-01-01 is traced as y 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 × 146097 +
    // 135080 is exactly 719468, so the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, int& m, int& d) {
    // This is the inverse of daysFromCivil: z is shifted to the same March-based count and split
    // into eras of 146097 days, and then year of era, day of year and month are peeled off in
    // turn.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

double dateTimeFromUnix(int64_t seconds) { return kUnixEpochDateTime + static_cast<double>(seconds) / 86400.0; }

double dateTimeFromUnixMillis(int64_t millis) {
    return kUnixEpochDateTime + static_cast<double>(millis) / kMillisPerDay;
}

int64_t unixFromDateTime(double dt) {
    const double ms = std::llround((dt - kUnixEpochDateTime) * kMillisPerDay);
    // The value is floored rather than truncated, so times before 1970 fall to the earlier second:
    // -500 ms gives -1, not 0.
    return static_cast<int64_t>(std::floor(ms / 1000.0));
}

bool encodeDateTime(int year, int month, int day, int hour, int minute, int second, double& out) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > dim || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    out = kUnixEpochDateTime + static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

DateTimeFields decodeDateTime(double dt) {
    const int64_t totalMs = std::llround((dt - kUnixEpochDateTime) * kMillisPerDay);
    int64_t days = totalMs / 86400000;
    int64_t msOfDay = totalMs % 86400000;
    // Integer division truncates toward zero, so totalMs -1 gives days 0 and msOfDay -1. Borrowing
    // a day gives day -1, which is 1969-12-31 23:59:59.999.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    DateTimeFields f{};
    civilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(msOfDay / 3600000);
    f.minute = static_cast<int>(msOfDay / 60000 % 60);
    f.second = static_cast<int>(msOfDay / 1000 % 60);
    f.millisecond = static_cast<int>(msOfDay % 1000);
    // Adding 7 undoes a negative remainder: days -1 gives (-1 + 7 + 4) % 7 = 3.
    f.dayOfWeek = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    return f;
}

std::string formatIso8601(double dt) {
    // Milliseconds are dropped from the text, not rounded.
    if (dt == 0) return "";
    const DateTimeFields f = decodeDateTime(dt);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return buf;
}

}  // namespace qor
