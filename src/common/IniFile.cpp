/*
 * Holds an INI file as an ordered vector of sections, each an ordered vector of key/value entries,
 * and find matches section names without regard to case. parseReporting is the one parser: parse
 * and both loaders go through it, each clearing the content first, and it collects problems as
 * "line N: ..." texts. serialize writes the structure back with CR LF line ends, and save hands
 * that text to atomicWriteFile. The editing methods change entries in place.
 */
#include "common/IniFile.h"

#include <algorithm>

#include "common/StrTools.h"

namespace qor {

namespace {

// Blanks only: a value may carry other characters at its ends.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

void IniFile::parse(std::string_view text) { parseReporting(text); }

std::vector<std::string> IniFile::parseReporting(std::string_view text, bool repeatedSections) {
    sections_.clear();
    std::vector<std::string> problems;
    // Every line is counted, blank and comment lines too, so the reported numbers start at 1 and
    // match the file's own lines.
    size_t number = 0;
    const auto report = [&](const std::string& what) {
        problems.push_back("line " + std::to_string(number) + ": " + what);
    };
    Section* current = nullptr;
    for (const std::string& raw : splitLines(text)) {
        ++number;
        const std::string_view line = trimBlanks(raw);
        // A comment needs ';' or '#' as its first non-blank character; a ';' later in a line stays
        // part of the value.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos) {
                report("a section name without its closing bracket");
                current = nullptr;  // its keys belong to no section we know
                continue;
            }
            // "[a] x" is reported, but it still opens section "a".
            if (close + 1 < line.size()) report("text after the section name's closing bracket");
            // "[ Main ]" gives the name "Main"; "[]" gives an empty name, which is kept like any
            // other section.
            const std::string_view name = trimBlanks(line.substr(1, close - 1));
            // An existing section that matches in any letter case takes the keys that follow; the
            // first spelling of its name is kept.
            current = find(name);
            if (current) {
                if (!repeatedSections) report("section \"" + replaceControlChars(name) + "\" a second time");
            } else {
                sections_.push_back({std::string(name), {}});
                // current is set again after push_back because growing the vector can move every
                // section.
                current = &sections_.back();
            }
            continue;
        }
        const size_t eq = line.find('=');
        // A line without '=' gets an empty key, so it is rejected together with "=value".
        const std::string_view key = eq == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(0, eq));
        if (key.empty()) {
            report("neither a section nor key=value");
            continue;
        }
        // Keys after an unclosed section bracket also land here, because current was cleared.
        if (!current) {
            report("a key outside any section");
            continue;
        }
        // key is only non-empty when '=' was found, so eq + 1 is in range; "Key=" stores an empty
        // value.
        const std::string_view val = trimBlanks(line.substr(eq + 1));
        auto it = std::find_if(current->entries.begin(), current->entries.end(),
                               [&](const Entry& e) { return iequals(e.key, key); });
        // A repeated key overwrites in place and keeps its first position and spelling.
        if (it != current->entries.end())
            it->value = std::string(val);
        else
            current->entries.push_back({std::string(key), std::string(val)});
    }
    return problems;
}

std::string IniFile::serialize() const {
    std::string out;
    bool first = true;
    for (const Section& s : sections_) {
        // Sections are separated by a blank line; one section [A] holding X=1 gives
        // "[A]\r\nX=1\r\n", and no sections give an empty string.
        if (!first) out += "\r\n";
        first = false;
        out += "[" + s.name + "]\r\n";
        for (const Entry& e : s.entries) out += e.key + "=" + e.value + "\r\n";
    }
    return out;
}

LoadResult IniFile::load(const std::string& path) {
    // Clearing before the read means a failed read leaves no content from earlier; parse drops the
    // problems it finds.
    sections_.clear();
    std::string text;
    LoadResult r = readWholeFile(path, text);
    if (r.ok()) parse(text);
    return r;
}

LoadResult IniFile::loadReporting(const std::string& path, std::vector<std::string>& problems) {
    sections_.clear();
    std::string text;
    LoadResult r = readWholeFile(path, text);
    if (r.ok()) {
        std::vector<std::string> found = parseReporting(text);
        problems.insert(problems.end(), found.begin(), found.end());
    } else if (r.status != LoadStatus::Missing) {
        problems.push_back(r.message);
    }
    return r;
}

// The file is written with the default durability, Sync.
void IniFile::save(const std::string& path, mode_t mode) const { atomicWriteFile(path, serialize(), mode); }

IniFile::Section* IniFile::find(std::string_view section) {
    for (Section& s : sections_)
        if (iequals(s.name, section)) return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    // The const overload reuses the non-const search, which only returns a pointer and writes
    // nothing.
    return const_cast<IniFile*>(this)->find(section);
}

bool IniFile::hasSection(std::string_view section) const { return find(section) != nullptr; }

std::optional<std::string> IniFile::get(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return std::nullopt;
    for (const Entry& e : s->entries)
        if (iequals(e.key, key)) return e.value;
    return std::nullopt;
}

std::string IniFile::value(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = get(section, key);
    return v ? *v : std::string(def);
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    // A line break inside a value would smuggle further keys into the file.
    const std::string clean = replaceControlChars(value);
    addSection(section);
    // addSection only appends when no section matches, so s is not null here.
    Section* s = find(section);
    for (Entry& e : s->entries)
        if (iequals(e.key, key)) {
            e.value = clean;
            return;
        }
    s->entries.push_back({replaceControlChars(key), clean});
}

void IniFile::addSection(std::string_view section) {
    if (!find(section)) sections_.push_back({replaceControlChars(section), {}});
}

void IniFile::removeSection(std::string_view section) {
    // Every section matching in any letter case is erased, not only the first.
    std::erase_if(sections_, [&](const Section& s) { return iequals(s.name, section); });
}

void IniFile::removeKey(std::string_view section, std::string_view key) {
    // A missing section is ignored.
    if (Section* s = find(section)) std::erase_if(s->entries, [&](const Entry& e) { return iequals(e.key, key); });
}

}  // namespace qor
