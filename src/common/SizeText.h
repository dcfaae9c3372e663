#pragma once
// Byte counts as the user sees them everywhere: plain below 1000, then KB,
// MB, GB, TB. The thresholds are decimal and the divisors binary, so
// 999999 bytes show as "976.6 KB".

#include <string>

namespace qor {

// A number with thousands separators and the given count of decimals
// (0 to 100), in the number format of numberFormat() ("1,234.5" in the
// fixed form). The C library's locale plays no part.
std::string formatNumber(double v, int decimals);

std::string sizeText(double bytes);

// A transfer speed (bytes per second) as the status bar shows it: with
// kbytes "N KByte/s" (bytes / 1024), else "N kbit/s" (bytes * 8 / 1024),
// N without decimals.
std::string speedText(double bytesPerSecond, bool kbytes);

}  // namespace qor
