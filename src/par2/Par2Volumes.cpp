/*
 * Reads recovery-volume file names and picks which volumes to fetch. parsePar2VolumeName drops a
 * case-insensitive ".par2", takes the text after the last remaining dot, and requires "vol", a
 * first-block number, "+" and a nonzero count, each number at most nine digits long.
 * chooseRecoveryVolumes first checks that the total can cover the need. For small inputs it
 * tabulates subset sums to find the smallest covering sum; otherwise it takes the largest volumes
 * first. Both paths return volume indices in ascending order.
 */
#include "par2/Par2Volumes.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace qor {
namespace {

// At most nine digits keeps the value below 10^9, so the multiply cannot overflow. Empty or
// non-digit input gives none.
std::optional<uint64_t> number(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// Only s is folded to lower case, so tail must already be lower case.
bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char c = s[s.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<TPar2VolumeName> parsePar2VolumeName(std::string_view name) {
    if (!endsWithNoCase(name, ".par2")) return std::nullopt;
    name.remove_suffix(5);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view vol = name.substr(dot + 1);
    // Six characters is the shortest accepted form, such as "vol1+1". Example: "set.vol03+04.par2"
    // leaves vol as "vol03+04", which gives first 3 and count 4.
    if (vol.size() < 6 || !endsWithNoCase(vol.substr(0, 3), "vol")) return std::nullopt;
    vol.remove_prefix(3);
    const size_t plus = vol.find('+');
    if (plus == std::string_view::npos) return std::nullopt;
    const auto first = number(vol.substr(0, plus));
    const auto count = number(vol.substr(plus + 1));
    // A count of zero is refused, and so is an empty side of the plus.
    if (!first || !count || *count == 0) return std::nullopt;
    return TPar2VolumeName{*first, *count};
}

std::optional<std::vector<size_t>> chooseRecoveryVolumes(const std::vector<uint64_t>& blocks, uint64_t need) {
    if (need == 0) return std::vector<size_t>{};
    const uint64_t total = std::accumulate(blocks.begin(), blocks.end(), uint64_t{0});
    // This also rejects an empty list when need is above zero, so max_element below always sees at
    // least one volume.
    if (total < need) return std::nullopt;
    // Subset sums up to the smallest one that reaches need: for each sum the
    // fewest volumes that make it and which (sums past the cap count as the cap).
    const uint64_t cap = std::min<uint64_t>(total, need + *std::max_element(blocks.begin(), blocks.end()));
    // The table holds cap+1 cells, and each mask bit names one volume, hence the 2^20 and 64
    // limits.
    if (cap <= (uint64_t{1} << 20) && blocks.size() <= 64) {
        struct Cell {
            uint32_t count = std::numeric_limits<uint32_t>::max();
            uint64_t mask = 0;
        };
        std::vector<Cell> best(static_cast<size_t>(cap) + 1);
        best[0].count = 0;
        for (size_t v = 0; v < blocks.size(); ++v) {
            // Zero-block volumes are skipped here, so this path never chooses them.
            if (blocks[v] == 0) continue;
            // Sums are walked downward so that a cell already raised by volume v is not extended
            // by v again. The mask check guards the cap cell, where s and to can coincide.
            for (size_t s = best.size(); s-- > 0;) {
                if (best[s].count == std::numeric_limits<uint32_t>::max() || (best[s].mask >> v & 1)) continue;
                const size_t to = static_cast<size_t>(std::min<uint64_t>(cap, s + blocks[v]));
                if (best[s].count + 1 < best[to].count) best[to] = {best[s].count + 1, best[s].mask | (uint64_t{1} << v)};
            }
        }
        // The first reachable sum at or above need is the smallest covering total, and its cell
        // holds the fewest volumes for it. Example: blocks {5, 3, 2} with need 4 reach 2, 3, 5, 7,
        // 8 and a capped 9 (the cap is min(10, 4+5)). The scan starts at 4, stops at 5 and gives
        // {0}.
        for (size_t s = static_cast<size_t>(need); s < best.size(); ++s) {
            if (best[s].count == std::numeric_limits<uint32_t>::max()) continue;
            std::vector<size_t> chosen;
            for (size_t v = 0; v < blocks.size(); ++v)
                if (best[s].mask >> v & 1) chosen.push_back(v);
            return chosen;
        }
    }
    // Too many to tabulate: largest volumes first, then drop those not needed.
    std::vector<size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return blocks[a] > blocks[b]; });
    std::vector<size_t> chosen;
    uint64_t sum = 0;
    for (size_t i : order) {
        if (sum >= need) break;
        chosen.push_back(i);
        sum += blocks[i];
    }
    for (size_t k = chosen.size(); k-- > 0;)
        if (sum - blocks[chosen[k]] >= need) {
            sum -= blocks[chosen[k]];
            chosen.erase(chosen.begin() + static_cast<std::ptrdiff_t>(k));
        }
    // The result is sorted back into index order, matching the table's answer.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace qor
