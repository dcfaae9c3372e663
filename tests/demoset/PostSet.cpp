/*
 * Builds posted file sets for tests. Each PostFile is read in pieces of articleBytes and turned
 * into one yEnc article per piece, with headers of its own, and each article goes to a sink. The
 * set is summed up in FileEntry records, which nzbText turns into an NZB document. A PostFile's
 * bytes come from one of three sources, checked in order: a seeded stream when size is not
 * negative, the file at path when path is set, otherwise the in-memory data. postFiles reads every
 * file twice, once for the CRC and once for the articles, and relies on both reads giving the same
 * bytes.
 */
#include "demoset/PostSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "common/Crc32.h"
#include "articles/YEncEncode.h"
#include "common/DateTime.h"
#include "common/FileTools.h"

namespace qor::postset {

namespace {

// Applies the splitmix64 mixing step: each 64-bit input gives a well-spread 64-bit output, so
// consecutive block numbers yield unrelated-looking words.
uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Formats a Unix time as a mail Date header in UTC. The tables assume that dayOfWeek 0 is Sunday
// and that month runs from 1 to 12.
std::string rfcDate(int64_t unix) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DateTimeFields f = decodeDateTime(dateTimeFromUnix(unix));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[f.dayOfWeek], f.day,
                  months[f.month - 1], f.year, f.hour, f.minute, f.second);
    return buf;
}

}  // namespace

// Byte pos of the stream is byte pos%8 of the word made for block pos/8, so a range does not
// depend on where reading started. Example: offset 5, count 6 takes bytes 5 to 7 of block 0, then
// bytes 0 to 2 of block 1. The word is copied in memory order, so the stream follows the host's
// byte order.
std::string seededBytes(uint64_t seed, int64_t offset, int64_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    int64_t pos = offset;
    size_t i = 0;
    while (i < out.size()) {
        const uint64_t v = splitmix(seed * 0x100000001b3ULL + static_cast<uint64_t>(pos / 8));
        const int64_t skip = pos % 8;
        const size_t take = std::min<size_t>(static_cast<size_t>(8 - skip), out.size() - i);
        std::memcpy(&out[i], reinterpret_cast<const char*>(&v) + skip, take);
        i += take;
        pos += static_cast<int64_t>(take);
    }
    return out;
}

// A file that cannot be opened throws with the system error text. Its size is found by seeking to
// the end.
int64_t PostFile::length() const {
    if (size >= 0) return size;
    if (!path.empty()) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        const off_t n = ::lseek(fd, 0, SEEK_END);
        ::close(fd);
        return n;
    }
    return static_cast<int64_t>(data.size());
}

// Uses the same source order as length. For in-memory data, substr shortens a range that runs past
// the end. A disk read that returns fewer than count bytes throws, so the range must lie inside
// the file. pread leaves the descriptor's position alone.
std::string PostFile::read(int64_t offset, int64_t count) const {
    if (size >= 0) return seededBytes(seed, offset, count);
    if (path.empty()) return data.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
    std::string out(static_cast<size_t>(count), '\0');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    const ssize_t n = ::pread(fd, out.data(), out.size(), offset);
    ::close(fd);
    if (n != static_cast<ssize_t>(count)) throw std::runtime_error("cannot read " + path);
    return out;
}

// Replaces only the four characters that can break element text or a double-quoted attribute. An
// apostrophe is kept, which is enough because nzbText always quotes attributes with '"'.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// The part count is the ceiling of size over step, at least 1, so an empty file still gives one
// empty article. step is clamped to at least 1, so a zero or negative articleBytes cannot loop
// forever. Example: 8900 bytes with step 3000 give 3 parts at offsets 0, 3000 and 6000, the last
// one 2900 bytes long.
std::vector<FileEntry> postFiles(const std::vector<PostFile>& files, const PostOptions& o,
                                 const std::function<void(const Article&)>& sink) {
    std::vector<FileEntry> entries;
    YEncEncodeOptions enc;
    enc.crlf = false;
    enc.lineLength = o.lineLength;
    std::string groups;
    for (const std::string& g : o.groups) groups += (groups.empty() ? "" : ",") + g;
    const int64_t step = std::max<int64_t>(o.articleBytes, 1);
    for (size_t fi = 0; fi < files.size(); ++fi) {
        const PostFile& f = files[fi];
        FileEntry e;
        e.name = f.name;
        e.size = f.length();
        // The whole file's checksum goes into every piece: a first pass.
        uint32_t crc = 0;
        for (int64_t off = 0; off < e.size; off += step) {
            const std::string piece = f.read(off, std::min(step, e.size - off));
            crc = crc32Update(crc, piece.data(), piece.size());
        }
        e.crc = crc;
        const int total = static_cast<int>(std::max<int64_t>(1, (e.size + step - 1) / step));
        // The entry's subject always names part 1 of the total, while each article's own Subject
        // header names its own part.
        e.subject = o.subjectPrefix + "\"" + f.name + "\" yEnc (1/" + std::to_string(total) + ")";
        for (int p = 1; p <= total; ++p) {
            const int64_t off = static_cast<int64_t>(p - 1) * step;
            const std::string piece = f.read(off, std::min(step, e.size - off));
            Article a;
            a.fileName = f.name;
            a.part = p;
            a.total = total;
            a.messageId = o.idTag + ".f" + std::to_string(fi + 1) + "p" + std::to_string(p) + "@" + o.idDomain;
            // The begin offset is 1-based (off + 1), as yEnc part ranges count from 1.
            std::string body = yencArticle(f.name, static_cast<uint64_t>(e.size), p, total,
                                           static_cast<uint64_t>(off) + 1, piece, crc, enc);
            body.erase(0, body.find("\n\n") + 2);  // our own headers instead
            a.text = "From: " + o.poster + "\nNewsgroups: " + groups + "\nSubject: " + o.subjectPrefix + "\"" +
                     f.name + "\" yEnc (" + std::to_string(p) + "/" + std::to_string(total) + ")\nMessage-ID: <" +
                     a.messageId + ">\nDate: " + rfcDate(o.date) + "\n\n" + body;
            sink(a);
            // Once the sink has seen the full text, the field is reused to hold the article's size
            // as a decimal string. nzbText writes that string as the segment's bytes attribute.
            a.text = std::to_string(a.text.size());  // the article's size, for the NZB
            e.segments.push_back(std::move(a));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Writes NZB 1.1 markup. Each entry becomes one file element with the poster, the Unix date and
// the subject as attributes, followed by every configured group and one segment per article,
// carrying its size and part number. Every text taken from the options or from names goes through
// xmlEscape.
std::string nzbText(const std::vector<FileEntry>& files, const PostOptions& o) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n"
        "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const FileEntry& f : files) {
        x += " <file poster=\"" + xmlEscape(o.poster) + "\" date=\"" + std::to_string(o.date) + "\" subject=\"" +
             xmlEscape(f.subject) + "\">\n  <groups>\n";
        for (const std::string& g : o.groups) x += "   <group>" + xmlEscape(g) + "</group>\n";
        x += "  </groups>\n  <segments>\n";
        for (const Article& a : f.segments)
            x += "   <segment bytes=\"" + a.text + "\" number=\"" + std::to_string(a.part) + "\">" +
                 xmlEscape(a.messageId) + "</segment>\n";
        x += "  </segments>\n </file>\n";
    }
    x += "</nzb>\n";
    return x;
}

// A folder that cannot be listed gives an empty set. Names are sorted by byte order, so the file
// order, and with it the message-ids, do not depend on the order of the listing.
std::vector<PostFile> filesIn(const std::string& folder) {
    std::vector<std::string> names = listFolder(folder).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    std::vector<PostFile> files;
    for (const std::string& n : names) {
        PostFile f;
        f.name = n;
        f.path = joinPath(folder, n);
        files.push_back(std::move(f));
    }
    return files;
}

}  // namespace qor::postset
