#pragma once
// Our INI reader and writer: sections in brackets, Key=Value lines, section
// and key order kept, CR LF written, LF accepted. Section and key names
// compare without regard to ASCII case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"

namespace qor {

class IniFile {
public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    // Replaces the content with the parsed text. Lines before the first
    // section, comments (';' or '#') and lines without '=' are ignored;
    // names and values are trimmed of surrounding blanks. A section that
    // appears twice is merged into the first; a repeated key keeps the last value.
    void parse(std::string_view text);
    // The same, answering what a file written by serialize never holds, one
    // text per line ("line 3: ..."): a line that is not blank, a comment, a
    // "[section]" or "key=value" below a section; a section line without
    // its closing bracket or with text after it; a section a second time.
    // Loaders use it to tell a damaged file from one they merely read.
    // With repeatedSections a section a second time is merged without a
    // word (a file whose sections differ only in letter case).
    std::vector<std::string> parseReporting(std::string_view text, bool repeatedSections = false);
    std::string serialize() const;

    // A missing file gives an empty content and status Missing.
    LoadResult load(const std::string& path);
    // load() for loaders that tell a damaged file from a good one: what the
    // parse reports, or why the file could not be read, goes to problems.
    // A missing file is no problem.
    LoadResult loadReporting(const std::string& path, std::vector<std::string>& problems);
    // Atomic: temp file in the same folder, then rename. Creates the folder.
    void save(const std::string& path, mode_t mode = 0644) const;

    const std::vector<Section>& sections() const { return sections_; }
    bool hasSection(std::string_view section) const;
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::string value(std::string_view section, std::string_view key, std::string_view def = {}) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    void addSection(std::string_view section);
    void removeSection(std::string_view section);
    void removeKey(std::string_view section, std::string_view key);
    void clear() { sections_.clear(); }

private:
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    std::vector<Section> sections_;
};

}  // namespace qor
