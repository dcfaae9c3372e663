#pragma once
// A server's newsgroups with their article counts ("Newsgroups.dat"): one
// "name=count" line per group, sorted by name without regard to ASCII
// case, looked up by binary search. Each user loads the file into a list
// of its own when it needs it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"

namespace qor {

struct TNewsgroupEntry {
    std::string name;
    int64_t count = 0;
};

// Why a group name may not go into a list or a categories file, or empty
// when it may: it becomes a folder name, a key of "Newsgroups.dat" and a key
// of the INI-style categories file. Refused: empty, over 255 bytes, "." and
// "..", blanks and control characters, '=', '[', ']', the characters file
// names cannot hold, and a ';' or '#' in front (a comment in an INI file).
std::string groupNameProblem(std::string_view name);
inline bool isAcceptableGroupName(std::string_view name) { return groupNameProblem(name).empty(); }

// What loading found besides the groups.
struct TNewsgroupLoad {
    LoadResult result;
    // The file was out of order or named a group twice; the list was sorted
    // (and each name kept once, its last count) so that look-ups find every group.
    bool resorted = false;
    // Lines dropped: no usable name.
    int64_t droppedLines = 0;
};

class TNewsgroupList {
public:
    size_t count() const { return entries_.size(); }
    const TNewsgroupEntry& entry(size_t index) const { return entries_[index]; }
    const std::vector<TNewsgroupEntry>& entries() const { return entries_; }
    const std::string& names(size_t index) const { return entries_[index].name; }
    int64_t counts(size_t index) const { return entries_[index].count; }

    // Binary search, ASCII case ignored: true and the match's index, or
    // false and the index at which the name would be inserted.
    bool find(std::string_view name, size_t& index) const;
    bool contains(std::string_view name) const;
    // The match's count, 0 when absent.
    int64_t countOf(std::string_view name) const;

    void clear() { entries_.clear(); }
    void assign(const TNewsgroupList& other) { entries_ = other.entries_; }
    // Replaces the match's count or inserts the name where it belongs; a
    // negative count becomes 0. One insertion costs a move of the tail: for
    // many names use setCounts.
    void setCount(std::string_view name, int64_t count);
    // Fills the list from names in any order in one sort; a later entry
    // replaces an earlier one of the same name (any letter case).
    void setCounts(std::vector<TNewsgroupEntry> entries);

    // Clears, then reads the file when it exists: "name=count" lines, a
    // name without '=' has count 0, a count that is no decimal integer is 0.
    // A file out of order is sorted. Never throws.
    TNewsgroupLoad loadFromFile(const std::string& path);
    // From text as the file holds it (loadFromFile without the file).
    TNewsgroupLoad loadFromText(std::string_view text);
    // Atomic; creates the folder. Throws EFileError.
    void saveToFile(const std::string& path) const;
    std::string toText() const;

    // Every entry, in order, whose name contains each include word and none
    // of the exclude words (exact, case-sensitive substrings); an empty
    // word list sets no condition.
    void filter(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                TNewsgroupList& result) const;
    // As filter; with favouritesOnly a name must also be one of favourites
    // (case ignored, whole name). A filter that runs on a thread of its own
    // stops early when cancel is set (the result is then partial).
    void filterFavourites(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                          const std::vector<std::string>& favourites, bool favouritesOnly, TNewsgroupList& result,
                          const std::atomic<bool>* cancel = nullptr) const;

private:
    std::vector<TNewsgroupEntry> entries_;
};

// The rows of a list shown by a column: 0 the list's own order (by name),
// 1 by count, the largest first, equal counts by name.
std::vector<uint32_t> newsgroupOrder(const TNewsgroupList& list, int column);

// The words of a newsgroup search box: the text trimmed, lower-cased and
// split at blanks; "-word" excludes word, a lone "-" is dropped.
struct TSearchWords {
    std::vector<std::string> include, exclude;
    bool empty() const { return include.empty() && exclude.empty(); }
};
TSearchWords parseSearchWords(std::string_view text);

}  // namespace qor
