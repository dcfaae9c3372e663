/*
 * Reads and writes the options file through one table of fields. Each row pairs a key with a
 * pointer to a TSettings member, its kind, its default and the range setValue accepts. reset,
 * loading, saving, keys, getValue and setValue all walk that table, so a new setting is one new
 * row. The file is an [Options] line followed by key=value lines ending in CR LF, written whole
 * through atomicWriteFile; TStringListFile keeps one item per line in the same form.
 */
#include "config/Settings.h"

#include <functional>
#include <variant>

#include "common/FileExtTools.h"
#include "common/HomePathDefs.h"
#include "common/StrTools.h"

namespace qor {

namespace {

enum class Kind { String, Bool, Int, Byte };

// kind names the live alternative of member; std::get on any other throws bad_variant_access, so
// each row's kind must match its pointer. For String rows def and the range are unused.
struct Field {
    const char* key;
    Kind kind;
    std::variant<std::string TSettings::*, bool TSettings::*, int32_t TSettings::*, uint8_t TSettings::*> member;
    int32_t def;     // numeric default
    int32_t minVal;  // accepted range when set through setValue
    int32_t maxVal;
};

// The file's lines, in this order.
const std::vector<Field>& fields() {
    // Row order sets the order of keys() and of the lines saveToFile writes; findField matches
    // keys ignoring ASCII case.
    static const std::vector<Field> f = {
        {"LastServerName", Kind::String, &TSettings::lastServerName, 0, 0, 0},
        {"AttDestPath", Kind::String, &TSettings::attDestPath, 0, 0, 0},
        {"AttDestSubFolder", Kind::Bool, &TSettings::attDestSubFolder, 1, 0, 1},
        {"DownloadFromOtherServers", Kind::Bool, &TSettings::downloadFromOtherServers, 1, 0, 1},
        {"SearchWithXPAT", Kind::Bool, &TSettings::searchWithXPAT, 0, 0, 1},
        {"SearchWithXPATOtherServers", Kind::Bool, &TSettings::searchWithXPATOtherServers, 0, 0, 1},
        {"ExtractIncomplete", Kind::Bool, &TSettings::extractIncomplete, 1, 0, 1},
        {"AddIncompleteExt", Kind::Bool, &TSettings::addIncompleteExt, 1, 0, 1},
        {"MaxRunningArticleJobs", Kind::Int, &TSettings::maxRunningArticleJobs, 3, 1, 1000},
        {"MaxConnectionsPerArticleJob", Kind::Int, &TSettings::maxConnectionsPerArticleJob, 3, 1, 1000},
        {"MaxRunningHeaderJobs", Kind::Int, &TSettings::maxRunningHeaderJobs, 1, 1, 1000},
        {"MaxConnectionsPerHeadersJob", Kind::Int, &TSettings::maxConnectionsPerHeadersJob, 2, 1, 1000},
        {"HeadersPackageSize", Kind::Int, &TSettings::headersPackageSize, 20000, 1, 100000000},
        {"LastFromName", Kind::String, &TSettings::lastFromName, 0, 0, 0},
        {"LastFromEmail", Kind::String, &TSettings::lastFromEmail, 0, 0, 0},
        {"SpeedView", Kind::Byte, &TSettings::speedView, 0, 0, 1},
        {"DbClickMode1", Kind::Byte, &TSettings::dbClickMode1, 0, 0, 1},
        {"LastNZBOpenPath", Kind::String, &TSettings::lastNZBOpenPath, 0, 0, 0},
        {"LastNZBPromptOnAdd", Kind::Bool, &TSettings::lastNZBPromptOnAdd, 1, 0, 1},
        {"LastNZBDownloadArticles", Kind::Bool, &TSettings::lastNZBDownloadArticles, 1, 0, 1},
        {"LastNZBDownloadMode", Kind::Byte, &TSettings::lastNZBDownloadMode, 0, 0, 2},
        {"LastNZBAddToList", Kind::Bool, &TSettings::lastNZBAddToList, 1, 0, 1},
        {"AssociateNZB", Kind::Bool, &TSettings::associateNZB, 1, 0, 1},
        {"LastNZBDeleteDownloadFolder", Kind::Bool, &TSettings::lastNZBDeleteDownloadFolder, 1, 0, 1},
        {"LastNZBAskIfNotEmpty", Kind::Bool, &TSettings::lastNZBAskIfNotEmpty, 1, 0, 1},
        {"LastNZBPromptOnRemove", Kind::Bool, &TSettings::lastNZBPromptOnRemove, 1, 0, 1},
        {"LastAttCopyToPath", Kind::String, &TSettings::lastAttCopyToPath, 0, 0, 0},
        {"LastOptionsPage", Kind::Int, &TSettings::lastOptionsPage, 0, 0, 100},
        {"MaxArticleMB", Kind::Int, &TSettings::maxArticleMB, 128, 1, 4096},
        {"PostProcess", Kind::Bool, &TSettings::postProcess, 1, 0, 1},
        {"PostProcessRemoveFiles", Kind::Bool, &TSettings::postProcessRemoveFiles, 0, 0, 1},
        {"DecodeOnArrival", Kind::Bool, &TSettings::decodeOnArrival, 1, 0, 1},
    };
    return f;
}

const Field* findField(std::string_view key) {
    for (const Field& f : fields())
        if (iequals(f.key, key)) return &f;
    return nullptr;
}

// Stores a parsed number into a numeric field by the file's rules.
void storeNumber(TSettings& s, const Field& f, int32_t v) {
    switch (f.kind) {
        // Any nonzero makes a Bool true; a Byte keeps only the low eight bits, so 257 read from
        // the file becomes 1, because loading applies no range check.
        case Kind::Bool: s.*std::get<bool TSettings::*>(f.member) = v != 0; break;
        case Kind::Int: s.*std::get<int32_t TSettings::*>(f.member) = v; break;
        case Kind::Byte: s.*std::get<uint8_t TSettings::*>(f.member) = static_cast<uint8_t>(v & 0xFF); break;
        case Kind::String: break;
    }
}

std::string valueText(const TSettings& s, const Field& f) {
    // Bools come out as "1" or "0" and numbers in plain decimal, forms parseInt32 reads back.
    switch (f.kind) {
        case Kind::String: return s.*std::get<std::string TSettings::*>(f.member);
        case Kind::Bool: return (s.*std::get<bool TSettings::*>(f.member)) ? "1" : "0";
        case Kind::Int: return std::to_string(s.*std::get<int32_t TSettings::*>(f.member));
        case Kind::Byte: return std::to_string(s.*std::get<uint8_t TSettings::*>(f.member));
    }
    return {};
}

}  // namespace

void TSettings::reset() {
    for (const Field& f : fields()) {
        if (f.kind == Kind::String)
            this->*std::get<std::string TSettings::*>(f.member) = std::string();
        else
            storeNumber(*this, f, f.def);
    }
    // Once the loop has cleared it, the destination gets the download default rather than staying
    // empty.
    attDestPath = defaultDownloads();
}

std::string TSettings::defaultDownloads() const {
    return downloadDefault_.empty() ? defaultDownloadFolder() : downloadDefault_;
}

void TSettings::setDefaultDownloadFolder(std::string folder) {
    // A destination equal to the old default follows the new one; one the user chose stays.
    // Example: attDestPath equal to default A becomes new default B, while one naming C stays C.
    const bool wasDefault = attDestPath == defaultDownloads();
    downloadDefault_ = std::move(folder);
    if (wasDefault) attDestPath = defaultDownloads();
}

LoadResult TSettings::loadFromHome(const THomePath& home) {
    // The default is set before loading because loadFromFile falls back to defaultDownloads() for
    // an empty destination.
    setDefaultDownloadFolder(home.defaultDownloadFolder());
    return loadFromFile(home.optionsFile());
}

void TSettings::saveToFile(const std::string& fileName) const {
    std::string out = "[Options]\r\n";
    for (const Field& f : fields()) {
        // A value cannot hold a line break; it would split the file.
        const std::string v = replaceControlChars(valueText(*this, f));
        // Only empty strings give empty text; a missing key reads back as an empty string, so
        // leaving it out loses nothing.
        if (v.empty()) continue;
        out += f.key;
        out += '=';
        out += v;
        out += "\r\n";
    }
    atomicWriteFile(fileName, out, 0600);
}

LoadResult TSettings::loadFromFile(const std::string& fileName) {
    // Resetting first means every field not found or not parsed ends at its default, whichever way
    // this returns.
    reset();
    std::string text;
    LoadResult r = readWholeFile(fileName, text);
    // A missing or empty file is reported as Missing with the defaults; only a file that exists
    // but can't be read or lacks the header goes to keepBadCopy.
    if (r.status == LoadStatus::Missing || (r.ok() && text.empty())) return {LoadStatus::Missing, ""};
    if (!r.ok()) {
        const std::string bad = keepBadCopy(fileName);
        r.message = "Settings could not be read, defaults are used: " + r.message +
                    (bad.empty() ? std::string() : " (kept as \"" + bad + "\")");
        return r;
    }
    const std::vector<std::string> lines = splitLines(text);
    // The first line must be "[Options]", ignoring case; later section lines are not looked at, so
    // a matching key anywhere in the file counts.
    if (lines.empty() || !iequals(lines.front(), "[Options]")) {
        const std::string bad = keepBadCopy(fileName);
        return {LoadStatus::Unreadable, "\"" + fileName + "\" is not a settings file, defaults are used" +
                                            (bad.empty() ? std::string() : " (kept as \"" + bad + "\")")};
    }
    for (const Field& f : fields()) {
        std::string value;
        bool found = false;
        for (const std::string& line : lines) {
            const size_t eq = line.find('=');
            // The first line whose text before its first '=' equals the key wins; keys are not
            // trimmed, so " Key=1" does not match, and later duplicates are ignored.
            if (eq != std::string::npos && iequals(std::string_view(line).substr(0, eq), f.key)) {
                value = line.substr(eq + 1);
                found = true;
                break;
            }
        }
        if (f.kind == Kind::String) {
            std::string& dst = this->*std::get<std::string TSettings::*>(f.member);
            dst = found ? value : std::string();
            continue;
        }
        // A missing key leaves value empty, which parseInt32 refuses, so it takes the bad-value
        // path: the default, except AssociateNZB, which becomes false.
        const auto n = parseInt32(value);
        if (n)
            storeNumber(*this, f, *n);
        else if (iequals(f.key, "AssociateNZB"))
            associateNZB = false;  // a missing or bad value reads as "not associated"
        else
            storeNumber(*this, f, f.def);
    }
    // Same rule as setValue: trimmed, and an empty destination becomes the download default.
    attDestPath = trim(attDestPath);
    if (attDestPath.empty()) attDestPath = defaultDownloads();
    return {};
}

const std::vector<std::string>& TSettings::keys() {
    // Built once from the table on first use.
    static const std::vector<std::string> k = [] {
        std::vector<std::string> r;
        for (const Field& f : fields()) r.emplace_back(f.key);
        return r;
    }();
    return k;
}

bool TSettings::getValue(std::string_view key, std::string& value) const {
    const Field* f = findField(key);
    if (!f) return false;
    value = valueText(*this, *f);
    return true;
}

bool TSettings::setValue(std::string_view key, std::string_view value, std::string& error) {
    const Field* f = findField(key);
    if (!f) {
        error = "Unknown setting: " + std::string(key);
        return false;
    }
    if (f->kind == Kind::String) {
        // Saving replaces control characters, but here CR, LF and NUL are refused and the field is
        // left unchanged; other control characters are stored and only replaced when written.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            error = std::string(f->key) + ": a value cannot hold a line break";
            return false;
        }
        this->*std::get<std::string TSettings::*>(f->member) = std::string(value);
        if (iequals(f->key, "AttDestPath")) {
            attDestPath = trim(attDestPath);
            if (attDestPath.empty()) attDestPath = defaultDownloads();
        }
        return true;
    }
    const auto n = parseInt32(value);
    // A number must parse strictly and lie in minVal..maxVal; on refusal the field keeps its old
    // value.
    if (!n || *n < f->minVal || *n > f->maxVal) {
        error = std::string(f->key) + ": expected a whole number from " + std::to_string(f->minVal) + " to " +
                std::to_string(f->maxVal) + ", not \"" + std::string(value) + "\"";
        return false;
    }
    storeNumber(*this, *f, *n);
    return true;
}

// Whole lines compared ignoring ASCII case; the first match's position, or -1.
int TStringListFile::indexOf(std::string_view line) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (iequals(items_[i], line)) return static_cast<int>(i);
    return -1;
}

LoadResult TStringListFile::loadFromFile(const std::string& fileName) {
    // Emptying first means a missing or unreadable file leaves an empty list; only for Unreadable
    // is the kept copy added to the message.
    setEmptyContent();
    std::string text;
    LoadResult r = readWholeFile(fileName, text);
    if (r.ok() && !text.empty()) items_ = splitLines(text);
    if (r.status == LoadStatus::Unreadable) {
        const std::string bad = keepBadCopy(fileName);
        if (!bad.empty()) r.message += " (kept as \"" + bad + "\")";
    }
    return r;
}

void TStringListFile::saveToFile(const std::string& fileName) const {
    std::string out;
    for (const std::string& line : items_) {
        // Control characters in an item are replaced, so an item with a line break is still
        // written as one line.
        out += replaceControlChars(line);
        out += "\r\n";
    }
    atomicWriteFile(fileName, out, 0600);
}

int TBlacklist::addSenders(const std::vector<std::string>& senders) {
    int added = 0;
    for (const std::string& s : senders)
        if (indexOf(s) < 0) {
            add(s);
            ++added;
        }
    return added;
}

// Replaces the current content with the standard masks.
void TAttExcludeList::setStandard() { items_ = standardExcludeMasks(); }

std::vector<std::string> cleanListLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        // Each line is trimmed by trimView's rule and dropped if nothing is left; order and
        // duplicates are kept.
        std::string t = trim(l);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace qor
