#pragma once
// Date-time values: days since 30 December 1899 as a double, the time of day
// as the fraction; 0 means "no date".

#include <cstdint>
#include <string>

namespace qor {

constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01
constexpr double kMillisPerDay = 86400000.0;

double dateTimeFromUnix(int64_t seconds);
double dateTimeFromUnixMillis(int64_t millis);
// Seconds since 1970 (rounded to the nearest millisecond first).
int64_t unixFromDateTime(double dt);

// Builds a date-time from calendar fields; false when a field is out of range.
bool encodeDateTime(int year, int month, int day, int hour, int minute, int second, double& out);

struct DateTimeFields {
    int year, month, day, hour, minute, second, millisecond, dayOfWeek;  // dayOfWeek 0 = Sunday
};
DateTimeFields decodeDateTime(double dt);

// "2024-05-01T12:34:56Z"; empty for 0.
std::string formatIso8601(double dt);

}  // namespace qor
