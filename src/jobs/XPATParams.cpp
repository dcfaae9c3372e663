/*
 * Builds the wildmat sent with XPAT and runs the exact test on each subject the server returns.
 * xpatServerPattern escapes syntax characters, turns blanks into "?", and expands letters into
 * case classes when case is ignored; foldStars then merges redundant wildcards. matches checks the
 * main text with wildcardMatch and then the phrases, and quickSearch splits a typed line into text
 * and phrases.
 */
#include "jobs/XPATParams.h"

#include "common/StrTools.h"

namespace qor {

namespace {

// A character counts as a letter here exactly when its lower and upper forms differ.
bool isAsciiLetter(char c) { return asciiLower(c) != asciiUpper(c); }

// Runs of "*" and a "?" next to a "*" say no more than one "*". A "?" or
// "*" is never escaped here, so every one of them is a wildcard.
std::string foldStars(std::string p) {
    // Each change drops one character, so the loop stops at the first pass that leaves the length
    // unchanged. For example, "a**?b" becomes "a*b".
    for (;;) {
        std::string next;
        next.reserve(p.size());
        for (char c : p) {
            if (c == '*' && !next.empty() && (next.back() == '?' || next.back() == '*')) {
                next.back() = '*';  // "?*" and "**"
                continue;
            }
            if (c == '?' && !next.empty() && next.back() == '*') continue;  // "*?" becomes "*"
            next += c;
        }
        if (next.size() == p.size()) return next;
        p = std::move(next);
    }
}

}  // namespace

std::string xpatServerPattern(std::string_view searchText, bool startsWith, bool ignoreCase) {
    const std::string_view text = trimView(searchText);
    std::string p;
    // Each character becomes at most four ("[aA]"), and two stars may be added.
    p.reserve(text.size() * 4 + 2);
    // Contains mode opens with "*". Starts-with mode leaves the pattern anchored at the start of
    // the subject.
    if (!startsWith) p += '*';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // A "!" is escaped only as the first character of the pattern, which can happen only in
        // starts-with mode.
        if (c == '\\' || c == '[' || c == ',' || (c == '!' && p.empty())) {
            p += '\\';
            p += c;
        } else if (c == ' ' || u < 32 || u == 127) {
            p += '?';
        } else if (ignoreCase && isAsciiLetter(c)) {
            p += '[';
            p += asciiLower(c);
            p += asciiUpper(c);
            p += ']';
        } else {
            p += c;
        }
    }
    // The trailing "*" is added in both modes; for the text "x*" in contains mode the result
    // "*x**" folds to "*x*".
    p += '*';
    return foldStars(std::move(p));
}

std::string TXPATParams::serverPattern() const {
    return xpatServerPattern(searchText, matchMode == TXPATMatchMode::StartsWith, ignoreCase);
}

bool TXPATParams::matches(std::string_view subject) const {
    // The wildcard match ignores the case of ASCII letters either way; a
    // search that keeps the case has the server's pattern keep it.
    const std::string text(trimView(searchText));
    // The text is trimmed here just as it is for the server pattern, so both tests use the same
    // text.
    const bool main = matchMode == TXPATMatchMode::StartsWith ? wildcardMatch(subject, text + "*")
                                                               : wildcardMatch(subject, "*" + text + "*");
    if (!main) return false;
    // Each phrase is tested as a substring of the subject, with its own "*" and "?" acting as
    // wildcards.
    auto contains = [&](const std::string& phrase) { return wildcardMatch(subject, "*" + phrase + "*"); };
    switch (phraseMode) {
        case TXPATPhraseMode::None: return true;
        // An empty phrase list passes All and NoneOf but fails Any.
        case TXPATPhraseMode::All:
            for (const std::string& ph : phrases)
                if (!contains(ph)) return false;
            return true;
        case TXPATPhraseMode::Any:
            for (const std::string& ph : phrases)
                if (contains(ph)) return true;
            return false;
        case TXPATPhraseMode::NoneOf:
            for (const std::string& ph : phrases)
                if (contains(ph)) return false;
            return true;
    }
    // Reached only for a phraseMode value outside the four enumerators.
    return false;
}

// For example, "foo bar  baz" gives the text "foo" and the phrases "bar" and "baz"; the empty word
// between the two blanks is dropped. A line that starts with a blank gives an empty text.
TXPATParams TXPATParams::quickSearch(std::string_view line) {
    TXPATParams p;
    std::string_view rest = line;
    const size_t sp = rest.find(' ');
    p.searchText.assign(rest.substr(0, sp));
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    while (!rest.empty()) {
        const size_t next = rest.find(' ');
        const std::string_view word = rest.substr(0, next);
        if (!word.empty()) p.phrases.emplace_back(word);
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    p.phraseMode = p.phrases.empty() ? TXPATPhraseMode::None : TXPATPhraseMode::All;
    return p;
}

}  // namespace qor
