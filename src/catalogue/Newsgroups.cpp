/*
 * Keeps a server's newsgroups in a vector sorted by name with ASCII case ignored, so that find can
 * binary-search it. setCount inserts one name in place, while setCounts and loading sort once.
 * Loading parses "name=count" lines and sorts again only when the text is not strictly ascending.
 * Saving writes the same form with CRLF line ends. The filters copy matching entries in list
 * order, newsgroupOrder gives a display order, and parseSearchWords splits search box text into
 * the words the filters take.
 */
#include "catalogue/Newsgroups.h"

#include <algorithm>
#include <numeric>

#include "common/StrTools.h"

namespace qor {

namespace {

bool nameLess(const TNewsgroupEntry& a, const TNewsgroupEntry& b) { return icompare(a.name, b.name) < 0; }

// Sorted, each name once: of a run of equal names the last one stays.
void sortKeepingLast(std::vector<TNewsgroupEntry>& entries) {
    // stable_sort keeps equal names in the order given, so the last of each run is the latest
    // given. For example, [B=1, a=2, b=3] sorts to [a=2, B=1, b=3] and then keeps [a=2, b=3].
    std::stable_sort(entries.begin(), entries.end(), nameLess);
    size_t out = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // An entry followed by one of the same name is skipped, so only the last of each run is
        // moved down to out.
        if (i + 1 < entries.size() && iequals(entries[i].name, entries[i + 1].name)) continue;
        if (out != i) entries[out] = std::move(entries[i]);
        ++out;
    }
    entries.resize(out);
}

bool strictlySorted(const std::vector<TNewsgroupEntry>& entries) {
    for (size_t i = 1; i < entries.size(); ++i)
        if (icompare(entries[i - 1].name, entries[i].name) >= 0) return false;
    return true;
}

// With no words this is true, and containsNone is too, so an empty list sets no condition.
bool containsAll(std::string_view name, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (name.find(w) == std::string_view::npos) return false;
    return true;
}

bool containsNone(std::string_view name, const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (name.find(w) != std::string_view::npos) return false;
    return true;
}

}  // namespace

std::string groupNameProblem(std::string_view name) {
    if (name.empty()) return "a group name cannot be empty";
    if (name.size() > kMaxFileNameBytes) return "a group name cannot be longer than 255 bytes";
    if (name == "." || name == "..") return "\".\" and \"..\" are no group names";
    if (name.front() == ';' || name.front() == '#') return "a group name cannot begin with \";\" or \"#\"";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Byte 32 is the blank and bytes below it are control characters; this test comes before
        // the others, so it decides the message.
        if (u <= 32 || u == 127) return "a group name cannot hold blanks, line breaks or control characters";
        if (c == '=' || c == '[' || c == ']') return "a group name cannot hold \"=\", \"[\" or \"]\"";
        if (isInvalidFileNameChar(c)) return "a group name cannot hold \" * / : < > ? \\ | or byte 255";
    }
    return {};
}

bool TNewsgroupList::find(std::string_view name, size_t& index) const {
    // The result is only right while entries_ stays sorted by this same icompare ordering; when
    // there is no match, the index is the insertion point that keeps it sorted.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [](const TNewsgroupEntry& e, std::string_view n) { return icompare(e.name, n) < 0; });
    index = static_cast<size_t>(it - entries_.begin());
    return it != entries_.end() && iequals(it->name, name);
}

bool TNewsgroupList::contains(std::string_view name) const {
    size_t i = 0;
    return find(name, i);
}

int64_t TNewsgroupList::countOf(std::string_view name) const {
    size_t i = 0;
    return find(name, i) ? entries_[i].count : 0;
}

void TNewsgroupList::setCount(std::string_view name, int64_t count) {
    if (count < 0) count = 0;
    size_t i = 0;
    // On a match, the stored name takes the spelling given, so "Alt.Test" becomes "alt.test" after
    // setCount("alt.test", 5).
    if (find(name, i)) {
        entries_[i].name = std::string(name);
        entries_[i].count = count;
    } else {
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), TNewsgroupEntry{std::string(name), count});
    }
}

void TNewsgroupList::setCounts(std::vector<TNewsgroupEntry> entries) {
    for (TNewsgroupEntry& e : entries)
        if (e.count < 0) e.count = 0;
    sortKeepingLast(entries);
    entries_ = std::move(entries);
}

TNewsgroupLoad TNewsgroupList::loadFromFile(const std::string& path) {
    entries_.clear();
    std::string text;
    TNewsgroupLoad load;
    load.result = readWholeFile(path, text);
    if (!load.result.ok()) return load;
    // loadFromText returns a fresh TNewsgroupLoad, so the read status is saved and put back over
    // it. On a failed read, the list stays cleared.
    const LoadResult status = load.result;
    load = loadFromText(text);
    load.result = status;
    return load;
}

TNewsgroupLoad TNewsgroupList::loadFromText(std::string_view text) {
    entries_.clear();
    TNewsgroupLoad load;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Both LF and CRLF files are read, and a last line without a line break is read too. Empty
        // lines are skipped without counting as dropped.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        // Without '=', the whole line is the name and its count stays 0. A line such as "=5" has
        // an empty name and is dropped.
        const std::string_view name = line.substr(0, eq);
        if (!isAcceptableGroupName(name)) {
            ++load.droppedLines;
            continue;
        }
        int64_t count = 0;
        // A count that does not parse becomes 0, and a negative one is raised to 0.
        if (eq != std::string_view::npos) count = std::max<int64_t>(0, parseInt64(line.substr(eq + 1)).value_or(0));
        entries_.push_back({std::string(name), count});
    }
    // An already sorted file costs one linear check and no sort.
    if (!strictlySorted(entries_)) {
        sortKeepingLast(entries_);
        load.resorted = true;
    }
    return load;
}

std::string TNewsgroupList::toText() const {
    std::string out;
    out.reserve(entries_.size() * 32);
    for (const TNewsgroupEntry& e : entries_) {
        out += e.name;
        out += '=';
        out += std::to_string(e.count);
        out += "\r\n";
    }
    return out;
}

void TNewsgroupList::saveToFile(const std::string& path) const {
    atomicWriteFile(path, toText());
}

void TNewsgroupList::filter(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                            TNewsgroupList& result) const {
    filterFavourites(include, exclude, {}, false, result);
}

void TNewsgroupList::filterFavourites(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                                      const std::vector<std::string>& favourites, bool favouritesOnly,
                                      TNewsgroupList& result, const std::atomic<bool>* cancel) const {
    result.clear();
    std::vector<std::string> sortedFavourites;
    if (favouritesOnly) {
        sortedFavourites = favourites;
        std::sort(sortedFavourites.begin(), sortedFavourites.end(), ILess());
    }
    size_t seen = 0;
    for (const TNewsgroupEntry& e : entries_) {
        // The atomic flag is read only when seen reaches a multiple of 4096, so its loads stay
        // rare on long lists.
        if (cancel && (++seen & 0xfff) == 0 && cancel->load(std::memory_order_relaxed)) return;
        if (!containsAll(e.name, include) || !containsNone(e.name, exclude)) continue;
        // A sorted copy of the favourites lets each name be found by binary search with the same
        // ILess ordering.
        if (favouritesOnly && !std::binary_search(sortedFavourites.begin(), sortedFavourites.end(), e.name, ILess()))
            continue;
        // Entries are appended in list order, so result stays sorted and its find works.
        result.entries_.push_back(e);
    }
}

std::vector<uint32_t> newsgroupOrder(const TNewsgroupList& list, int column) {
    std::vector<uint32_t> order(list.count());
    std::iota(order.begin(), order.end(), 0u);
    // The list is sorted by name, so a stable sort keeps equal counts by name.
    if (column == 1)
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return list.counts(a) > list.counts(b); });
    return order;
}

// For example, "  Alt -Bin - x " becomes "alt -bin - x", which gives include [alt, x] and exclude
// [bin], with the lone "-" dropped. "--x" excludes "-x".
TSearchWords parseSearchWords(std::string_view text) {
    TSearchWords words;
    const std::string lower = toLowerAscii(trimView(text));
    size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && lower[i] == ' ') ++i;
        size_t end = i;
        while (end < lower.size() && lower[end] != ' ') ++end;
        const std::string_view word(lower.data() + i, end - i);
        if (word.size() > 1 && word[0] == '-')
            words.exclude.emplace_back(word.substr(1));
        else if (!word.empty() && word != "-")
            words.include.emplace_back(word);
        i = end;
    }
    return words;
}

}  // namespace qor
