/*
 * Reads and writes the browser tab's links as tab-separated text lines and keeps the address box
 * history. parseWebLinks and webLinksText convert between text and links. loadWebLinks and
 * saveWebLinks wrap them with a whole-file read and an atomic write. isUsableWebLink only decides
 * what is shown, so unusable links are still kept and saved.
 */
#include "config/WebLinks.h"

#include <algorithm>

#include "common/FileTools.h"

namespace qor {

bool isUsableWebLink(const TWebLink& link) {
    if (link.isSeparator()) return true;
    return !link.title.empty() && (link.url.starts_with("http://") || link.url.starts_with("https://"));
}

std::vector<TWebLink> parseWebLinks(std::string_view text) {
    std::vector<TWebLink> links;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        // Lines may end in CR LF or LF alone.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const size_t tab = line.find('\t');
        TWebLink link{std::string(line.substr(0, tab)),
                      tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1))};
        if (link.isSeparator()) link.url.clear();
        links.push_back(std::move(link));
    }
    return links;
}

std::string webLinksText(const std::vector<TWebLink>& links) {
    auto clean = [](std::string s, bool tabs) {
        for (char& c : s)
            if (c == '\r' || c == '\n' || (tabs && c == '\t')) c = ' ';
        return s;
    };
    std::string out;
    for (const TWebLink& l : links) {
        const std::string title = clean(l.title, true);
        // Such an entry would be written as a bare tab, so it is left out.
        if (title.empty() && l.url.empty()) continue;
        // Only the title loses its tabs. Parsing splits at the first tab only, so a tab inside the
        // address survives the round trip.
        out += title + "\t" + (l.isSeparator() ? std::string() : clean(l.url, false)) + "\r\n";
    }
    return out;
}

std::vector<TWebLink> loadWebLinks(const std::string& fileName) {
    std::string text;
    if (readWholeFile(fileName, text).status != LoadStatus::Ok) return {};
    return parseWebLinks(text);
}

void saveWebLinks(const std::string& fileName, const std::vector<TWebLink>& links) {
    atomicWriteFile(fileName, webLinksText(links));
}

size_t addToAddressHistory(std::vector<std::string>& history, const std::string& address, size_t limit) {
    const auto it = std::find(history.begin(), history.end(), address);
    // Matching is exact and case sensitive. With history {a, b} and limit 2, adding b answers 1
    // and changes nothing. Adding c gives {c, a, b}, then {c, a}, and answers 0.
    if (it != history.end()) return static_cast<size_t>(it - history.begin());
    history.insert(history.begin(), address);
    if (history.size() > limit) history.resize(limit);
    return 0;
}

}  // namespace qor
