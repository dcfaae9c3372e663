/*
 * Builds every overview line of a synthetic group from the article number alone. The number picks
 * its post, since posts take turns article by article, and its place in that post; from that place
 * follow the RAR volume and the part. A hash of the number gives the date jitter, the message-id
 * and the byte size. articlesOfPost and partsPerFile decide how each post is cut into volumes, and
 * fileCount adds those volumes up over all posts. Only the name and the count are stored, so lines
 * can be asked for in any order.
 */
#include "newsd/SyntheticGroup.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <iterator>

namespace qor::newsd {

namespace {

constexpr const char* kNames[] = {"Holiday.Pictures.2023", "Garden.Plans",   "Old.Recordings.Remastered",
                                  "Family.Videos",         "Concert.Live",   "Mountain.Trip.Photos",
                                  "Lecture.Notes.Scans",   "Home.Movies.HD", "Radio.Shows.Archive",
                                  "Drone.Footage.4K"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kWeekStart = 1709510400;  // Mon, 04 Mar 2024 00:00:00 UTC
constexpr int64_t kWeekSeconds = 7 * 24 * 3600;

// Spreads the bits of the number so that neighbouring article numbers give unrelated hashes; the
// same input always gives the same output.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Pads with leading zeros up to width, so 7 with width 2 gives "07"; width 0 adds no padding.
void appendNumber(std::string& out, int64_t v, int width = 0) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out += '0';
    out.append(buf, r.ptr);
}

// Counts decimal digits, 1 for 0, so 120 gives 3.
int digits(int64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Formats the time in UTC with gmtime_r, as "Day, DD Mon YYYY HH:MM:SS +0000", so the host's time
// zone never changes a line.
void appendDate(std::string& out, int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    out += kDays[tm.tm_wday];
    out += ", ";
    appendNumber(out, tm.tm_mday, 2);
    out += ' ';
    out += kMonths[tm.tm_mon];
    out += ' ';
    appendNumber(out, tm.tm_year + 1900);
    out += ' ';
    appendNumber(out, tm.tm_hour, 2);
    out += ':';
    appendNumber(out, tm.tm_min, 2);
    out += ':';
    appendNumber(out, tm.tm_sec, 2);
    out += " +0000";
}

// Rounds up for positive values: 7 and 3 give 3.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

// A negative count becomes 0, an empty group.
SyntheticGroup::SyntheticGroup(std::string name, int64_t count) : name_(std::move(name)), count_(count < 0 ? 0 : count) {}

// Post p holds numbers p, p+kPosts, p+2*kPosts and so on. With count 120, post 20 gets
// (120-20)/50+1 = 3 articles (20, 70, 120) and post 21 gets 2.
int64_t SyntheticGroup::articlesOfPost(int post) const {
    return count_ >= post ? (count_ - post) / kPosts + 1 : 0;
}

// Yields 40 to 120 in steps of 10: post 1 gives 40+10*7 = 110, post 2 gives 40+10*5 = 90.
int64_t SyntheticGroup::partsPerFile(int post) { return 40 + 10 * ((post * 7) % 9); }

int64_t SyntheticGroup::fileCount() const {
    int64_t files = 0;
    for (int k = 1; k <= kPosts; ++k) files += ceilDiv(articlesOfPost(k), partsPerFile(k));
    return files;
}

std::string SyntheticGroup::overviewLine(int64_t number) const {
    std::string line;
    appendOverviewLine(number, line);
    // Drops the CR LF that appendOverviewLine ends with.
    line.resize(line.size() - 2);
    return line;
}

void SyntheticGroup::appendOverviewLine(int64_t number, std::string& out) const {
    const int post = postOf(number);
    // Article 71 is post 21 at index 1, its second article.
    const int64_t index = (number - 1) / kPosts;  // the article's place in its post
    const int64_t perFile = partsPerFile(post);
    const int64_t articles = articlesOfPost(post);
    const int64_t files = ceilDiv(articles, perFile);
    const int64_t file = index / perFile;
    const int64_t part = index % perFile + 1;
    // The last volume holds only the rest: 250 articles at 110 per volume make 3 volumes, and the
    // last one has 30 parts.
    const int64_t total = file == files - 1 ? articles - file * perFile : perFile;
    const uint64_t h = mix(static_cast<uint64_t>(number));
    const char* base = kNames[post % std::size(kNames)];

    appendNumber(out, number);
    out += '\t';
    // Subject: Name-k [f/F] - "Name-k.partNN.rar" yEnc (p/t), or the
    // .rar/.rNN volume names for every other post.
    out += base;
    out += '-';
    appendNumber(out, post);
    out += " [";
    // Volume numbers get at least two digits, and more when needed: 120 volumes give "001/120".
    const int width = std::max(2, digits(files));
    appendNumber(out, file + 1, width);
    out += '/';
    appendNumber(out, files, width);
    out += "] - \"";
    out += base;
    out += '-';
    appendNumber(out, post);
    // Even posts name volumes .partNN.rar; odd posts use .rar for the first volume and .r00, .r01
    // for the next ones (the second volume is .r00).
    if (post % 2 == 0) {
        out += ".part";
        appendNumber(out, file + 1, width);
        out += ".rar";
    } else if (file == 0) {
        out += ".rar";
    } else {
        out += ".r";
        appendNumber(out, file - 1, 2);
    }
    out += "\" yEnc (";
    appendNumber(out, part);
    out += '/';
    appendNumber(out, total);
    out += ")\tPoster ";
    appendNumber(out, post);
    out += " <p";
    appendNumber(out, post);
    out += "@example.invalid>\t";
    // Spread evenly over the week, a few seconds of jitter that keeps the
    // last article inside it.
    constexpr int64_t kJitter = 7;
    // The product goes through __int128 so large counts cannot overflow it. The offset stays below
    // the week minus kJitter: with count 2, article 2 lands halfway. Adding a jitter of at most 6
    // seconds then stays inside the week.
    const auto offset = static_cast<int64_t>(static_cast<__int128>(number - 1) * (kWeekSeconds - kJitter) /
                                             (count_ > 0 ? count_ : 1));
    appendDate(out, kWeekStart + offset + static_cast<int64_t>(h % kJitter));
    out += "\t<";
    static constexpr char kHex[] = "0123456789abcdef";
    // Sixteen hex digits of the hash, followed by the number, which keeps the id unique even if
    // two hashes are equal.
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
    out += '.';
    appendNumber(out, number);
    // The empty field between the two tabs is References.
    out += "@news.example.invalid>\t\t";
    // Sizes fall between 400000 and 800000 bytes.
    const int64_t bytes = 400000 + static_cast<int64_t>((h >> 20) % 400001);
    appendNumber(out, bytes);
    out += '\t';
    appendNumber(out, bytes / 133);  // yEnc lines of 128 characters and their ends
    out += "\tXref: newsd ";
    out += name_;
    out += ':';
    appendNumber(out, number);
    out += "\r\n";
}

}  // namespace qor::newsd
