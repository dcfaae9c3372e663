#pragma once
// Listing a header database through a snapshot: what `list` prints, and
// what other commands that show files of a database print alike.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "config/HomePath.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NGHeaders.h"

namespace qor {
class TMessageHeaders;
class TSnapshotList;
}  // namespace qor

namespace qor::cli {

// Text from a database on one output line: the part marker shown as in an
// XPAT search ("(*/*)"), control characters blanked.
std::string shownDbText(std::string_view stored);

// --server S --group G, both required.
struct GroupTarget {
    std::string server, group;
};
GroupTarget groupTarget(const Args& args);

// A group's database, opened and released through the manager as the
// program does, so it is flushed and closed however the command ends.
class OpenGroupDb {
public:
    OpenGroupDb(const THomePath& home, const std::string& server, const std::string& group, bool onlyExisting);
    ~OpenGroupDb();
    OpenGroupDb(const OpenGroupDb&) = delete;
    OpenGroupDb& operator=(const OpenGroupDb&) = delete;
    void close() { manager_.release(db_); }
    TNGHeaders& operator*() { return *db_; }
    TNGHeaders* operator->() { return db_; }

private:
    TMessageHeaderManager manager_;
    TNGHeaders* db_ = nullptr;
};

// One line per file of the snapshot, in its order, after a heading line:
// FID, subject, sender, total parts, size, newest date, category. Files
// deleted since the snapshot was made are left out. Answers the lines printed.
int64_t printSnapshot(std::ostream& out, TMessageHeaders& db, const TSnapshotList& snapshot,
                      int64_t limit = INT64_MAX);

// Option values (usage errors otherwise).
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS][Z]", UTC.
double parseDateArg(const std::string& text, const std::string& what);
// Category numbers 0..5, separated by commas.
uint8_t parseCategoriesArg(const std::string& text, const std::string& what);
// subject, name, date, size, sender, parts or category.
int parseSortArg(const std::string& text, bool descending);

}  // namespace qor::cli
