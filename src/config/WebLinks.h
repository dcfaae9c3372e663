#pragma once
// The web links of the browser tab ("links.dat"): one per CR LF line, the
// title, a tab and the address; the title "-" is a separator. Only usable
// links are shown: separators, and titled links to "http://" or "https://"
// (written in lower case) addresses.

#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct TWebLink {
    std::string title;
    std::string url;
    bool isSeparator() const { return title == "-"; }
    bool operator==(const TWebLink&) const = default;
};

bool isUsableWebLink(const TWebLink& link);

// Every non-empty line, split at its first tab (no tab: a title alone); a
// separator's address is dropped.
std::vector<TWebLink> parseWebLinks(std::string_view text);
// Line breaks and tabs that would split a line become blanks.
std::string webLinksText(const std::vector<TWebLink>& links);

// Missing or unreadable: no links.
std::vector<TWebLink> loadWebLinks(const std::string& fileName);
// The whole file atomically, its folder created first. Throws EFileError.
void saveWebLinks(const std::string& fileName, const std::vector<TWebLink>& links);

// The address box's list, most recent first: an address not yet there goes
// on top (the oldest beyond limit drop out), one already there stays where
// it is. Answers its index.
size_t addToAddressHistory(std::vector<std::string>& history, const std::string& address, size_t limit = 100);

}  // namespace qor
