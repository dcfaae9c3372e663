/*
 * Helpers for the commands that list a group's header database. They make stored text printable,
 * read --server and --group, and hold an opened group database that is released in the destructor.
 * They print a snapshot as tab-separated rows, and turn date, category and sort arguments into
 * values or a UsageError.
 */
#include "cli/CliList.h"

#include <cstdio>
#include <ostream>

#include "cli/Cli.h"
#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "headers/Snapshot.h"
#include "transport/NNTPParsers.h"

namespace qor::cli {

std::string shownDbText(std::string_view stored) {
    std::string r;
    r.reserve(stored.size() + 4);
    for (char c : stored) {
        if (c == kPartMarker)
            r += "(*/*)";
        else if (static_cast<unsigned char>(c) < 32 || c == 127)
            r += ' ';
        else
            r += c;
    }
    return toDisplayText(r);
}

GroupTarget groupTarget(const Args& args) {
    const auto server = args.value("--server");
    const auto group = args.value("--group");
    // An empty value counts as missing.
    if (!server || server->empty()) throw UsageError("Missing --server");
    if (!group || group->empty()) throw UsageError("Missing --group");
    return {*server, *group};
}

OpenGroupDb::OpenGroupDb(const THomePath& home, const std::string& server, const std::string& group,
                         bool onlyExisting)
    : manager_(&home) {
    // onlyExisting is passed on; a null result becomes an error naming the group and the server.
    db_ = manager_.openNG(server, group, onlyExisting);
    if (!db_) throw EQorError("No header database for group " + group + " on server " + server);
}

OpenGroupDb::~OpenGroupDb() {
    // Errors from the release are swallowed so that the destructor never throws.
    try {
        manager_.release(db_);
    } catch (...) {
    }
}

int64_t printSnapshot(std::ostream& out, TMessageHeaders& db, const TSnapshotList& snapshot, int64_t limit) {
    out << "FID\tSubject\tSender\tParts\tSize\tDate\tCategory\n";
    int64_t printed = 0;
    TMH_Display d;
    // The limit counts printed rows; entries that getDisplay cannot read are skipped and do not
    // count.
    for (int64_t i = 0; i < snapshot.count() && printed < limit; ++i) {
        const int32_t fid = snapshot.item(i);
        if (!db.getDisplay(fid, d)) continue;
        out << fid << '\t' << shownDbText(d.subject) << '\t' << shownDbText(d.sender) << '\t' << d.totalParts << '\t'
            << sizeText(static_cast<double>(d.size)) << '\t' << formatIso8601(d.date) << '\t'
            << fileCategory(d.state, d.completeness) << '\n';
        ++printed;
    }
    return printed;
}

double parseDateArg(const std::string& text, const std::string& what) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    // True only when %n shows that the whole text was consumed, so trailing characters are
    // refused.
    const auto all = [&](int count) { return count >= 0 && static_cast<size_t>(n) == text.size(); };
    double v = 0;
    bool ok = false;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3 && all(3)) {
        ok = true;
    } else {
        n = 0;
        // Example "2024-03-02T18:30:00Z": five fields, n is 16, the rest ":00Z" gives seconds 0,
        // and the "Z" that remains is dropped, leaving nothing, so the text is accepted.
        const int got = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &y, &mo, &d, &h, &mi, &n);
        if (got == 5 && n > 0) {
            std::string_view rest = std::string_view(text).substr(static_cast<size_t>(n));
            if (rest.size() >= 3 && rest[0] == ':' && rest[1] >= '0' && rest[1] <= '9' && rest[2] >= '0' &&
                rest[2] <= '9') {
                s = (rest[1] - '0') * 10 + (rest[2] - '0');
                rest.remove_prefix(3);
            }
            if (rest == "Z") rest = {};
            ok = rest.empty();
        }
    }
    // encodeDateTime rejects impossible dates, and years before 1900 are refused too.
    if (!ok || !encodeDateTime(y, mo, d, h, mi, s, v) || y < 1900)
        throw UsageError(what + " must be a date like 2024-03-02 or 2024-03-02T18:30:00Z");
    return v;
}

uint8_t parseCategoriesArg(const std::string& text, const std::string& what) {
    uint8_t set = 0;
    // Each comma-separated item is trimmed and must be one digit from 0 to 5, which sets that bit.
    // Example "0, 3" sets bits 0 and 3, giving 9.
    for (std::string_view c : splitView(text, ',')) {
        const std::string_view t = trimView(c);
        if (t.size() != 1 || t[0] < '0' || t[0] > '5') throw UsageError(what + " takes category numbers 0 to 5");
        set = static_cast<uint8_t>(set | 1u << (t[0] - '0'));
    }
    return set;
}

int parseSortArg(const std::string& text, bool descending) {
    static const struct {
        const char* name;
        TSortColumn column;
    } kColumns[] = {{"category", kSortCategory}, {"subject", kSortSubject}, {"name", kSortFileName},
                    {"parts", kSortTotalParts},   {"size", kSortSize},       {"date", kSortDate},
                    {"sender", kSortSender}};
    // sortCode joins the column with the direction; a name not in the table becomes a usage error
    // listing the accepted names.
    for (const auto& c : kColumns)
        if (text == c.name) return sortCode(c.column, descending);
    throw UsageError("Unknown sort: " + text + " (subject, name, date, size, sender, parts or category)");
}

}  // namespace qor::cli
