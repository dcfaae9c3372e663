/*
 * Turns doubles into text for the user. formatNumber has std::to_chars write fixed-point digits
 * and then puts in the separators of the current NumberFormat. sizeText and speedText scale a byte
 * count or a rate and pass it through formatNumber.
 */
#include "common/SizeText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/StrTools.h"

namespace qor {

std::string formatNumber(double v, int decimals) {
    if (!std::isfinite(v)) return v != v ? "NaN" : (v < 0 ? "-INF" : "INF");
    decimals = std::clamp(decimals, 0, 100);
    char buf[512];  // 309 digits of the largest double, the point and 100 decimals
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    const std::string_view s(buf, static_cast<size_t>(end - buf));
    const size_t sign = s.front() == '-' ? 1 : 0;
    // With zero decimals to_chars writes no point, so find gives npos and the minimum makes point
    // the end of the text; the whole string is then integer part.
    const size_t point = std::min(s.find('.'), s.size());
    const NumberFormat& format = numberFormat();
    std::string out(s.substr(0, sign));
    out += groupDigits(s.substr(sign, point - sign), format);
    if (point < s.size()) {
        out += format.decimal;
        out += s.substr(point + 1);
    }
    return out;
}

std::string sizeText(double v) {
    // Example: 1500 bytes passes the first test, so it becomes 1500 / 1024 = 1.46..., which rounds
    // to "1.5 KB".
    if (v < 1e3) return formatNumber(v, 0);
    if (v < 1e6) return formatNumber(v / 1024.0, 1) + " KB";
    if (v < 1e9) return formatNumber(v / 1048576.0, 1) + " MB";
    if (v < 1e12) return formatNumber(v / 1073741824.0, 1) + " GB";
    return formatNumber(v / 1099511627776.0, 1) + " TB";
}

std::string speedText(double bytesPerSecond, bool kbytes) {
    return kbytes ? formatNumber(bytesPerSecond / 1024.0, 0) + " KByte/s"
                  : formatNumber(bytesPerSecond * 8.0 / 1024.0, 0) + " kbit/s";
}

}  // namespace qor
