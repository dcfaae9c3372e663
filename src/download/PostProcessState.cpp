/*
 * Records what post-processing got done and stamps files so a later run can tell whether they
 * changed. fileStamp and unchanged compare a file's size and nanosecond modification time with a
 * stored stamp; addVouched and knownFiles build on them to hand on only the CRC-32s whose files
 * are still as written. toText writes the state as TAB-separated lines, and fromText reads them
 * back, skipping any line whose key, field count or fields it cannot read, so a damaged line loses
 * only its own entry.
 */
#include "download/PostProcessState.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {
namespace {

// Bytes below 0x20, 0x7f and '%' become '%' and two upper-case hex digits, so a value never holds
// the TAB or newline that separate fields and lines: the bytes a, TAB, b, % become "a%09b%25".
std::string escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '%' || u == 0x7f) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses escaped: each '%' must be followed by two hex digits of either case, so a trailing "%4"
// or "%G1" gives none, and fromText then skips that line.
std::optional<std::string> unescaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::optional<uint64_t> unsignedField(std::string_view s) {
    const auto v = parseInt64(s);
    if (!v || *v < 0) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

// name, size, mtime from fields[at..at+2]
std::optional<TFileStamp> stampFields(const std::vector<std::string_view>& fields, size_t at) {
    // Needs all three fields; an empty name, or a size or time that does not parse, gives none,
    // while a negative time is kept.
    if (fields.size() < at + 3) return std::nullopt;
    auto name = unescaped(fields[at]);
    const auto size = unsignedField(fields[at + 1]);
    const auto mtime = parseInt64(fields[at + 2]);
    if (!name || name->empty() || !size || !mtime) return std::nullopt;
    return TFileStamp{std::move(*name), *size, *mtime};
}

std::string stampText(const TFileStamp& f) {
    return escaped(f.name) + "\t" + std::to_string(f.size) + "\t" + std::to_string(f.mtimeNs);
}

}  // namespace

// lstat does not follow a symbolic link, so a link gives no stamp, like a folder or a missing
// file. The time is seconds times 10^9 plus nanoseconds: 5 s and 250 ns give 5000000250.
std::optional<TFileStamp> fileStamp(const std::string& folder, const std::string& name) {
    struct stat st {};
    if (::lstat(joinPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return TFileStamp{name, static_cast<uint64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// True for an empty list; a file that is gone, or whose size or time differs, makes it false.
bool unchanged(const std::string& folder, const std::vector<TFileStamp>& files) {
    return std::all_of(files.begin(), files.end(), [&](const TFileStamp& f) {
        const auto now = fileStamp(folder, f.name);
        return now && *now == f;
    });
}

const TPostProcessState::SetDone* TPostProcessState::setDone(const std::string& index) const {
    for (const SetDone& s : sets)
        if (s.index == index) return &s;
    return nullptr;
}

const TPostProcessState::Unpacked* TPostProcessState::unpackedSet(const std::string& first) const {
    for (const Unpacked& u : unpacked)
        if (u.first == first) return &u;
    return nullptr;
}

// A file that cannot be stamped leaves vouched as it was; otherwise any entry of the same name is
// replaced by the new stamp and CRC.
void TPostProcessState::addVouched(const std::string& folder, const std::string& name, uint32_t crc) {
    const auto stamp = fileStamp(folder, name);
    if (!stamp) return;
    vouched.erase(std::remove_if(vouched.begin(), vouched.end(), [&](const Vouched& v) { return v.file.name == name; }),
                  vouched.end());
    vouched.push_back({*stamp, crc});
}

// Only entries whose file still matches its stamp are handed on; a file rewritten since then is
// left for verification to read.
std::vector<TPar2KnownFile> TPostProcessState::knownFiles(const std::string& folder) const {
    std::vector<TPar2KnownFile> known;
    for (const Vouched& v : vouched)
        if (unchanged(folder, {v.file})) known.push_back({v.file.name, v.file.size, v.crc});
    return known;
}

std::string TPostProcessState::toText() const {
    std::string t;
    if (!password.empty()) t += "password\t" + escaped(password) + "\n";
    for (const Vouched& v : vouched) t += "vouched\t" + stampText(v.file) + "\t" + std::to_string(v.crc) + "\n";
    for (const int32_t id : volumesReleased) t += "volume\t" + std::to_string(id) + "\n";
    for (const SetDone& s : sets) {
        // A set line holds the index and the blocks repaired, then three fields per file, the
        // layout fromText tests with (size - 3) % 3.
        t += "set\t" + escaped(s.index) + "\t" + std::to_string(s.blocksRepaired);
        for (const TFileStamp& f : s.files) t += "\t" + stampText(f);
        t += "\n";
    }
    for (const Unpacked& u : unpacked) {
        t += "unpacked\t" + escaped(u.first) + "\t" + std::to_string(u.files) + "\n";
        // A line of its own per member: a file without them still reads.
        for (const std::string& n : u.names) t += "member\t" + escaped(u.first) + "\t" + escaped(n) + "\n";
    }
    if (removing) t += "removing\n";
    return t;
}

TPostProcessState TPostProcessState::fromText(std::string_view text) {
    TPostProcessState s;
    for (const std::string& line : splitLines(text)) {
        const std::vector<std::string_view> f = splitView(line, '\t');
        if (f.empty()) continue;
        const std::string_view key = f[0];
        // Each key must come with its exact field count; any other line falls through and is
        // skipped.
        if (key == "password" && f.size() == 2) {
            if (auto p = unescaped(f[1])) s.password = std::move(*p);
        } else if (key == "vouched" && f.size() == 5) {
            const auto stamp = stampFields(f, 1);
            const auto crc = unsignedField(f[4]);
            // A CRC above 32 bits drops the line rather than being cut down.
            if (stamp && crc && *crc <= UINT32_MAX) s.vouched.push_back({*stamp, static_cast<uint32_t>(*crc)});
        } else if (key == "volume" && f.size() == 2) {
            if (const auto id = parseInt32(f[1])) s.volumesReleased.insert(*id);
        } else if (key == "set" && f.size() >= 3 && (f.size() - 3) % 3 == 0) {
            SetDone d;
            auto index = unescaped(f[1]);
            const auto blocks = unsignedField(f[2]);
            if (!index || index->empty() || !blocks) continue;
            d.index = std::move(*index);
            d.blocksRepaired = *blocks;
            bool ok = true;
            // One stamp that does not read drops the whole set, so a set is never restored with
            // only part of its files.
            for (size_t at = 3; at < f.size() && ok; at += 3) {
                auto stamp = stampFields(f, at);
                ok = stamp.has_value();
                if (ok) d.files.push_back(std::move(*stamp));
            }
            if (ok) s.sets.push_back(std::move(d));
        } else if (key == "unpacked" && f.size() == 3) {
            auto first = unescaped(f[1]);
            const auto files = unsignedField(f[2]);
            if (first && !first->empty() && files) s.unpacked.push_back({std::move(*first), *files, {}});
        } else if (key == "member" && f.size() == 3) {
            const auto first = unescaped(f[1]);
            auto name = unescaped(f[2]);
            if (!first || !name || name->empty()) continue;
            // Members go only to unpacked entries already read with the same first volume, so a
            // member line has to follow its unpacked line, as toText writes them.
            for (Unpacked& u : s.unpacked)
                if (u.first == *first) u.names.push_back(std::move(*name));
        } else if (key == "removing" && f.size() == 1) {
            s.removing = true;
        }
    }
    return s;
}

}  // namespace qor
