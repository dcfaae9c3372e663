/*
 * Builds and inspects test fixtures for the unpacker. makeTree writes a folder tree from a
 * name-to-content map, makeRar packs it with the external rar program, and readTree reads an
 * extracted tree back into the same map shape so tests can compare the two. patchRar5Header and
 * flipByteAt damage archives in place; the first recomputes the header CRC so only the patched
 * field is wrong.
 */
#include "support/RarFixture.h"

#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "support/TestSupport.h"

namespace qor::test {

const std::string& rarProgram() {
    // The lookup runs once per process. The first executable candidate wins, and if neither is
    // executable the path is empty.
    static const std::string path = [] {
        for (const char* p : {"/usr/bin/rar", "/usr/local/bin/rar"})
            if (::access(p, X_OK) == 0) return std::string(p);
        return std::string();
    }();
    return path;
}

void makeTree(const std::string& root, const std::map<std::string, std::string>& entries) {
    ensureDir(root, 0755);
    // std::map iterates in sorted order, so a folder entry such as "d/" comes before "d/x".
    for (const auto& [name, content] : entries) {
        if (!name.empty() && name.back() == '/')
            ensureDir(joinPath(root, name.substr(0, name.size() - 1)), 0755);
        else
            writeFile(joinPath(root, name), content);
    }
}

namespace {

// Recurses with rel as the path below root. Keys are built with '/', so nested entries read like
// "d/x".
void walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    const std::string dir = rel.empty() ? root : joinPath(root, rel);
    for (const std::string& n : listDir(dir)) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        const std::string full = joinPath(root, r);
        struct stat st {};
        // Entries that vanish or cannot be stat'ed are left out instead of failing the walk.
        if (::lstat(full.c_str(), &st) != 0) continue;
        // lstat does not follow links, so a link is recorded by its target text and is never
        // descended into.
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t len = ::readlink(full.c_str(), buf, sizeof buf);
            out[r] = "-> " + std::string(buf, len > 0 ? static_cast<size_t>(len) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = kFolder;
            walk(root, r, out);
        } else {
            out[r] = readFile(full);
        }
    }
}

}  // namespace

std::map<std::string, std::string> readTree(const std::string& root) {
    std::map<std::string, std::string> out;
    walk(root, "", out);
    return out;
}

void makeRar(const std::string& archive, const std::string& srcDir, const std::vector<std::string>& switches) {
    std::vector<std::string> argv{rarProgram(), "a", "-r", "-ep1", "-idq", "-y"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(archive);
    argv.push_back(srcDir + "/");
    const RunResult r = runProgram(argv);
    if (r.exitCode != 0) throw std::runtime_error("rar failed (" + std::to_string(r.exitCode) + "): " + r.out + r.err);
}

std::string noiseBytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    // The +1 makes seed 0 start at 1, because a zero state would stay zero through the xorshift
    // steps.
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each output byte is bits 24 to 31 of the current state.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

namespace {

uint32_t crc32(const unsigned char* p, size_t n) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Reads a little-endian base-128 value: seven low bits per byte, and a set high bit means more
// bytes follow. For example, bytes 0x85 0x01 give 5 + 1·128 = 133. Running out of input, or going
// past 64 bits, throws.
uint64_t readVint(const std::string& s, size_t& pos) {
    uint64_t v = 0;
    for (int shift = 0; pos < s.size() && shift < 64; shift += 7) {
        const auto b = static_cast<unsigned char>(s[pos++]);
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("bad vint");
}

}  // namespace

void patchRar5Header(const std::string& archive, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::runtime_error("patch must keep the length");
    std::string s = readFile(archive);
    const size_t at = s.find(from);
    if (at == std::string::npos) throw std::runtime_error("text to patch not found");
    // Each block starts with a 4-byte CRC followed by the header-size vint. The header size counts
    // from after that vint.
    if (s.compare(0, 8, std::string("Rar!\x1A\x07\x01\x00", 8)) != 0) throw std::runtime_error("not RAR 5");
    size_t pos = 8;
    while (pos + 4 < s.size()) {
        size_t p = pos + 4;
        const uint64_t headerSize = readVint(s, p);
        const size_t dataStart = p;
        const size_t headerEnd = dataStart + headerSize;
        size_t q = dataStart;
        const uint64_t type = readVint(s, q);
        const uint64_t flags = readVint(s, q);
        // Flag bit 1 announces an extra-area size, which is skipped. Flag bit 2 announces a data
        // area that follows the header and must be stepped over.
        if (flags & 1) readVint(s, q);
        const uint64_t dataSize = (flags & 2) ? readVint(s, q) : 0;
        // Only the first occurrence of from is checked, and it must lie wholly inside a header's
        // bytes, not in packed data.
        if (at >= dataStart && at + from.size() <= headerEnd) {
            s.replace(at, to.size(), to);
            // The CRC covers the size vint and the header body, and is stored little-endian in the
            // four bytes before them.
            const uint32_t crc = crc32(reinterpret_cast<const unsigned char*>(s.data()) + pos + 4, headerEnd - pos - 4);
            for (int i = 0; i < 4; ++i) s[pos + static_cast<size_t>(i)] = static_cast<char>(crc >> (8 * i));
            writeFile(archive, s);
            return;
        }
        // A type-5 header ends the scan, so text after it is reported as not inside a header.
        if (type == 5) break;
        pos = headerEnd + dataSize;
    }
    throw std::runtime_error("text to patch is not inside a header");
}

void flipByteAt(const std::string& path, const std::string& marker) {
    std::string s = readFile(path);
    const size_t at = s.find(marker);
    if (at == std::string::npos) throw std::runtime_error("marker not found in " + path);
    // For example, a 6-byte marker found at offset 100 inverts byte 103.
    s[at + marker.size() / 2] = static_cast<char>(~s[at + marker.size() / 2]);
    writeFile(path, s);
}

std::vector<std::string> leftoverTempFiles(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& [name, content] : readTree(root))
        if (name.find(".qorpak-") != std::string::npos) found.push_back(name);
    return found;
}

}  // namespace qor::test
