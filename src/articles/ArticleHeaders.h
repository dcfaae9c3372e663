#pragma once
// Fields of an article's header lines as the message window shows them,
// and the reply it starts from them.

#include <string>
#include <string_view>
#include <vector>

namespace qor {

// The value of a field (name in lower case with its colon, "subject:"):
// every line of that field up to the first empty line, each value trimmed,
// folded continuation lines (starting with a blank or tab) added; several
// values are joined with joinChar. Trimmed; empty when absent.
std::string headerField(const std::vector<std::string>& lines, std::string_view name, char joinChar = ' ');
// The field read with separator as joining character, cut at separator,
// each item trimmed, empty items dropped.
std::vector<std::string> headerList(const std::vector<std::string>& lines, std::string_view name, char separator);

// What the compose window starts a reply with.
struct TReplyDraft {
    std::vector<std::string> newsgroups;
    std::vector<std::string> references;  // "<id>" each, the article's own last
    std::string subject;                  // "RE: " added unless there already
    std::vector<std::string> body;        // who wrote, the article's id, the text quoted with "> "
};

TReplyDraft buildReply(const std::vector<std::string>& headerLines, const std::vector<std::string>& textLines);

}  // namespace qor
