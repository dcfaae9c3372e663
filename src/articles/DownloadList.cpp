/*
 * Keeps the posted files of a download job as owned TDLFileInfo entries, together with the
 * newsgroup names their sources index into, and stores them as length-prefixed text blocks.
 * saveToFile writes one block of newsgroup lines, an int32 entry count, then one block per file
 * built by entryText. Loading reverses this through loadFrom and parseEntry. Every load begins
 * with clear(), so a missing file gives an empty list, and a damaged one keeps the entries read
 * before the throw.
 */
#include "articles/DownloadList.h"

#include <limits>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

TDLFileInfo::TDLFileInfo(int32_t fileId, size_t partCount, int64_t size, std::string sender, std::string subject)
    : fileId(fileId), subject(std::move(subject)), sender(std::move(sender)), size(size) {
    // Each of the partCount parts starts as an empty source list, which is how a part without
    // sources is held.
    parts.setCount(partCount);
}

TDLFileInfo& TDownloadList::addNew() {
    files_.push_back(std::make_unique<TDLFileInfo>());
    return *files_.back();
}

void TDownloadList::add(std::unique_ptr<TDLFileInfo> file) { files_.push_back(std::move(file)); }

void TDownloadList::clear() {
    files_.clear();
    newsgroups.clear();
}

// Sums over every entry: files counts entries, parts adds each entry's part count (sources are not
// counted), and bytes adds the declared sizes.
TDownloadTotals TDownloadList::getTotals() const {
    TDownloadTotals t;
    for (const auto& f : files_) {
        t.files += 1;
        t.parts += static_cast<double>(f->parts.count());
        t.bytes += static_cast<double>(f->size);
    }
    return t;
}

namespace {

const char* const kCRLF = "\r\n";

// Text fields cannot hold line breaks: the format has no escaping.
std::string oneLine(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// An entry's layout is a tab-separated line of id, size, subject and sender, then the part count,
// then for each part a source-count line followed by one line per source. One part with two
// sources gives five lines. Sender comes last because cutFields lets the last field keep any
// further tabs.
std::string entryText(const TDLFileInfo& f) {
    std::string t;
    t += std::to_string(f.fileId) + "\t" + std::to_string(f.size) + "\t" + oneLine(f.subject) + "\t" +
         oneLine(f.sender) + kCRLF;
    t += std::to_string(f.parts.count()) + kCRLF;
    for (size_t p = 0; p < f.parts.count(); ++p) {
        const TDLPartInfos& srcs = f.parts.item(p);
        t += std::to_string(srcs.count()) + kCRLF;
        for (const TDLPartInfo& s : srcs.items())
            t += std::to_string(s.groupIndex) + "\t" + std::to_string(s.articleNumber) + "\t" +
                 std::to_string(s.bytes) + "\t" + oneLine(s.messageId) + kCRLF;
    }
    return t;
}

void writeBlock(TBufferedWriteFile& out, const std::string& text, const std::string& path) {
    // The length prefix is a signed 32-bit integer, so a longer block throws instead of writing a
    // length that does not fit.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EQorError("Cannot save download list \"" + path + "\": entry too large");
    out.writeInteger(static_cast<int32_t>(text.size()));
    out.write(text.data(), text.size());
}

// Cuts a tab-separated line at its first three tabs; the last field keeps
// any further tabs. Missing fields are empty.
void cutFields(std::string_view line, std::string_view (&f)[4]) {
    // For example, "5\t100\ta\tb\tc" gives "5", "100", "a" and "b\tc", while "5" alone gives "5"
    // and three empty fields.
    for (int i = 0; i < 3; ++i) {
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            f[i] = line;
            for (int k = i + 1; k < 4; ++k) f[k] = {};
            return;
        }
        f[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    f[3] = line;
}

class LineCursor {
public:
    LineCursor(std::vector<std::string> lines, const std::string& name) : lines_(std::move(lines)), name_(name) {}
    size_t left() const { return lines_.size() - pos_; }
    const std::string& next() {
        if (pos_ >= lines_.size()) throw EUnexpectedEOFError(name_);
        return lines_[pos_++];
    }
    // Count lines are read strictly, and can never promise more entries than lines remain.
    size_t count(size_t linesPerItem) {
        const std::string& line = next();
        const auto n = parseInt64(line);
        if (!n || *n < 0) throw EConvertError("'" + line + "' is not a valid count in " + name_);
        // Stops a damaged count from sizing a huge vector. With 3 lines left and linesPerItem 1, a
        // count of 5 throws before setCount runs. Dividing left() instead of multiplying n cannot
        // overflow.
        if (static_cast<uint64_t>(*n) > left() / linesPerItem) throw EUnexpectedEOFError(name_);
        return static_cast<size_t>(*n);
    }

private:
    std::vector<std::string> lines_;
    size_t pos_ = 0;
    // Refers to the caller's string, so the cursor must not outlive the name it was given.
    const std::string& name_;
};

void parseEntry(std::string_view text, TDLFileInfo& f, const std::string& name) {
    LineCursor lines(splitLines(text), name);
    std::string_view fld[4];
    cutFields(lines.next(), fld);
    f.fileId = parseInt32Or(fld[0], 0);
    f.size = parseInt64Or(fld[1], 0);
    f.subject = std::string(fld[2]);
    f.sender = std::string(fld[3]);
    // Each part needs at least its own source-count line and each source one line, hence
    // linesPerItem 1.
    const size_t parts = lines.count(1);
    f.parts.setCount(parts);
    for (size_t p = 0; p < parts; ++p) {
        const size_t sources = lines.count(1);
        TDLPartInfos& infos = f.parts.item(p);
        for (size_t s = 0; s < sources; ++s) {
            cutFields(lines.next(), fld);
            TDLPartInfo& info = infos.add();
            info.groupIndex = parseInt32Or(fld[0], 0);
            info.articleNumber = parseInt64Or(fld[1], 0);
            info.bytes = parseInt64Or(fld[2], 0);
            info.messageId = std::string(fld[3]);
        }
    }
}

void loadFrom(TBufferedReadFile& in, TDownloadList& list) {
    const std::string& name = in.fileName();
    const std::string groups = in.readString();  // length-checked against the file
    for (std::string& g : splitLines(groups)) list.newsgroups.push_back(std::move(g));
    const int32_t n = in.readCount(4);
    for (int32_t i = 0; i < n; ++i) {
        const std::string text = in.readString();
        // addNew runs before parsing, so if parseEntry throws, the list keeps this partly filled
        // entry.
        parseEntry(text, list.addNew(), name);
    }
}

}  // namespace

void TDownloadList::saveToFile(const std::string& path) const {
    std::string groups;
    // Line breaks in a group name become spaces, so each name stays a single line of the block.
    for (const std::string& g : newsgroups) groups += oneLine(g) + kCRLF;
    // Every entry is built before the file is touched: an entry too large
    // for its block leaves the old file whole.
    std::vector<std::string> entries;
    entries.reserve(files_.size());
    for (const auto& f : files_) entries.push_back(entryText(*f));
    TBufferedWriteFile out;
    out.openAtomic(path, 1 << 16, 0600);
    writeBlock(out, groups, path);
    out.writeInteger(static_cast<int32_t>(entries.size()));
    for (const std::string& e : entries) writeBlock(out, e, path);
    out.close();
}

void TDownloadList::loadFromFile(const std::string& path) {
    clear();
    // clear() comes first, so a missing file leaves an empty list rather than the previous
    // contents.
    if (!fileExists(path)) return;
    TBufferedReadFile in;
    in.open(path, 1 << 16);
    loadFrom(in, *this);
}

void TDownloadList::loadFromBytes(std::string_view data, const std::string& name) {
    clear();
    TBufferedReadFile in;
    in.openMemory(data, name);
    loadFrom(in, *this);
}

}  // namespace qor
