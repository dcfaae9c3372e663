#include "common/SizeText.h"

#include <cmath>
#include <cstdio>

namespace qor {

std::string formatNumber(double v, int decimals) {
    if (!std::isfinite(v)) return v != v ? "NaN" : (v < 0 ? "-INF" : "INF");
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s(buf);
    const size_t sign = (s[0] == '-') ? 1 : 0;
    size_t intEnd = s.find('.');
    if (intEnd == std::string::npos) intEnd = s.size();
    std::string out = s.substr(0, sign);
    const size_t digits = intEnd - sign;
    for (size_t i = 0; i < digits; ++i) {
        out += s[sign + i];
        const size_t rest = digits - 1 - i;
        if (rest > 0 && rest % 3 == 0) out += ',';
    }
    out += s.substr(intEnd);
    return out;
}

std::string sizeText(double v) {
    if (v < 1e3) return formatNumber(v, 0);
    if (v < 1e6) return formatNumber(v / 1024.0, 1) + " KB";
    if (v < 1e9) return formatNumber(v / 1048576.0, 1) + " MB";
    if (v < 1e12) return formatNumber(v / 1073741824.0, 1) + " GB";
    return formatNumber(v / 1099511627776.0, 1) + " TB";
}

}  // namespace qor
