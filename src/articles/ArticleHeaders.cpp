/*
 * Reads named fields from an article's header lines and builds a reply draft from them.
 * headerField scans the lines up to the first empty one. It gathers the values of every line
 * starting with the name (tested with istartsWith), together with their folded continuation lines.
 * headerList cuts that value into items. buildReply uses both for the newsgroups, the references
 * with the article's own id last, the subject, and a quoted body.
 */
#include "articles/ArticleHeaders.h"

#include "common/StrTools.h"

namespace qor {
namespace {

bool startsWithBlank(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

void joinTo(std::string& value, std::string_view part, char joinChar) {
    // A first value that was empty gets no leading separator.
    if (!value.empty()) value += joinChar;
    value += part;
}

}  // namespace

std::string headerField(const std::vector<std::string>& lines, std::string_view name, char joinChar) {
    std::string value;
    bool inField = false;
    for (const std::string& raw : lines) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line that is empty once its CR is dropped ends the header, so later lines are never
        // read.
        if (line.empty()) break;
        // The raw line is tested for the leading blank. A continuation only counts right after a
        // line of this field, because any other unfolded line resets inField below.
        if (inField && startsWithBlank(raw)) {
            const std::string_view more = trimView(line);
            if (!more.empty()) joinTo(value, more, joinChar);
            continue;
        }
        inField = istartsWith(line, name);
        if (inField) {
            const std::string_view rest = trimView(line.substr(name.size()));
            // An empty value adds nothing. So "subject:" with nothing after it, followed by a
            // folded line, yields the folded text with no leading joinChar.
            if (!rest.empty()) joinTo(value, rest, joinChar);
        }
    }
    return trim(value);
}

std::vector<std::string> headerList(const std::vector<std::string>& lines, std::string_view name, char separator) {
    std::vector<std::string> out;
    // The field is read with the separator as its joining character, so items from several lines
    // of the field split apart like items on one line.
    const std::string value = headerField(lines, name, separator);
    // A folded field may carry tabs where the separator is a blank.
    for (std::string_view item : splitView(value, separator))
        for (std::string_view piece : splitView(item, separator == ' ' ? '\t' : separator)) {
            std::string t = trim(piece);
            if (!t.empty()) out.push_back(std::move(t));
        }
    return out;
}

TReplyDraft buildReply(const std::vector<std::string>& headerLines, const std::vector<std::string>& textLines) {
    TReplyDraft r;
    r.newsgroups = headerList(headerLines, "newsgroups:", ',');
    r.references = headerList(headerLines, "references:", ' ');
    std::string id = headerField(headerLines, "message-id:");
    // At most one angle bracket is stripped at each end before the trim. The id is then wrapped
    // again, so "<a@b>" becomes "a@b" and the list ends with "<a@b>".
    if (!id.empty() && id.front() == '<') id.erase(0, 1);
    if (!id.empty() && id.back() == '>') id.pop_back();
    id = trim(id);
    if (!id.empty()) r.references.push_back("<" + id + ">");

    const std::string subject = headerField(headerLines, "subject:");
    // A subject already starting with "re:" stays as it is. Any other gets "RE: " in front, so an
    // empty subject becomes "RE: ".
    r.subject = istartsWith(subject, "re:") ? subject : "RE: " + subject;

    std::string sender = headerField(headerLines, "from:");
    if (sender.empty()) sender = headerField(headerLines, "sender:");
    // The body holds two empty lines, then the attribution, then "news:" with the id when there is
    // one, then an empty line, then every text line quoted.
    r.body = {"", "", sender + " wrote in message"};
    if (!id.empty()) r.body.push_back("news:" + id);
    r.body.emplace_back();
    for (const std::string& line : textLines) r.body.push_back("> " + line);
    return r;
}

}  // namespace qor
