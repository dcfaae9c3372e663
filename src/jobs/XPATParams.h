#pragma once
// What the user searches for in the subjects of a server's groups: the
// text (with the wildcards "*" and "?"), starts-with or contains, and
// phrases the subject must contain all of, any of, or none of. The server
// gets a wildmat that finds at least every subject meant; each line it
// answers is then tested here exactly.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

enum class TXPATMatchMode : uint8_t {
    Contains = 0,    // "Subject contains"
    StartsWith = 1,  // "Subject starts with"
};

enum class TXPATPhraseMode : uint8_t {
    None = 0,    // no phrases
    All = 1,     // "contains all of the following phrases"
    Any = 2,     // "contains at least one of the following phrases"
    NoneOf = 3,  // "does not contain any of the following phrases"
};

struct TXPATParams {
    TXPATMatchMode matchMode = TXPATMatchMode::Contains;
    std::string searchText;
    TXPATPhraseMode phraseMode = TXPATPhraseMode::None;
    std::vector<std::string> phrases;
    bool ignoreCase = true;  // "Ignore spelling (A=a)"

    void reset() { *this = TXPATParams(); }
    void assign(const TXPATParams& other) { *this = other; }

    // The wildmat sent with XPAT.
    std::string serverPattern() const;
    // The exact test of one subject as the server sent it.
    bool matches(std::string_view subject) const;

    // The quick search: the first word is the text, every further word a
    // phrase the subject must also contain.
    static TXPATParams quickSearch(std::string_view line);
};

// The server pattern of a search text. The user's "*" and "?" stay
// wildcards; everything else is matched for itself, so the characters the
// server would read as syntax are escaped: "\" "[" "," and a leading "!".
// Blanks and control characters become "?": the server splits its
// arguments at blanks, and a command line may not carry CR or LF.
std::string xpatServerPattern(std::string_view searchText, bool startsWith, bool ignoreCase);

}  // namespace qor
