#pragma once
// Imported NZB files: the list of them ("nzb.dat"), the filing of an NZB
// file's contents into a header database of its own, import and removal.
// Each entry has a unique short name that names its database folder and
// its download subfolder.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"
#include "headers/MessageHeaders.h"

namespace qor {

class TNZBHeaders;
class TMessageHeaderManager;
class THomePath;
struct TNZBFile;

struct TNZBDef {
    std::string name;  // unique (letter case ignored); a safe folder name
    std::string file;  // full path of the NZB file when it was imported
    int64_t size = 0;  // its size then
};

class TNZBList {
public:
    size_t count() const { return items_.size(); }
    const TNZBDef& item(size_t i) const { return items_.at(i); }
    void clear() { items_.clear(); }
    void remove(size_t index);
    // Searched from the end, letter case ignored; -1 when absent.
    int indexOfName(std::string_view name) const;
    // The first entry of that file and size; -1 when absent.
    int find(std::string_view file, int64_t size) const;
    // The entry found by (file, size), or a new one with a new unique name.
    size_t add(const std::string& file, int64_t size);
    // Appends an entry made on another copy of the list (an import on a
    // thread); refused when its name is taken meanwhile.
    size_t append(const TNZBDef& def);
    void namesTo(std::vector<std::string>& names) const;
    // The name a new entry for the file gets: its name without folder and
    // extension made safe ("nzbfile" when nothing is left), square brackets
    // turned round, "-2", "-3", ... appended while taken.
    std::string newName(std::string_view file) const;

    // Atomic, creating the folder.
    void saveToFile(const std::string& path) const;
    // Entries that cannot be used (a name that is not a safe folder name, a
    // name twice, no "File") are skipped. Those, lines the file cannot hold
    // and a file that cannot be read make the result Unreadable, with the
    // problems and a "<path>.bad" copy; the entries read are kept.
    LoadResult loadFromFile(const std::string& path);

private:
    std::vector<TNZBDef> items_;
};

// What the filing of an NZB file's elements found.
struct TNZBFilingCounts {
    int64_t fileElements = 0;
    int64_t segments = 0;     // filed
    int64_t badSegments = 0;   // skipped: unusable message-id
    int64_t badNumbers = 0;    // skipped: part number out of range
    int64_t unknownSizes = 0;  // filed with an unknown size: "bytes" no article can have
    int64_t badGroups = 0;     // skipped: unusable group name
    int64_t emptyFiles = 0;   // "file" elements without a usable segment
    std::vector<int32_t> fids;  // files created, in order
};

// Files one "file" element: subject and poster lose their control
// characters, the part marker becomes the unit separator, and every segment
// becomes a part. The file's total is the larger of the marker's total and
// the highest segment number, so a subject without a marker still gets all
// its parts.
void fileNZBFile(TNZBHeaders& db, const TNZBFile& file, TNZBFilingCounts& counts);

struct TNZBImportResult {
    size_t index = 0;  // of the entry in the list
    std::string name;
    bool alreadyImported = false;  // same path and size: nothing was read
    TMH_Statistics stats;
    TNZBFilingCounts counts;
    std::string password;  // its first <meta type="password">; not read when imported before
};

// Imports the NZB file at path: an entry in the list (not saved; the
// caller saves the list or removes the entry), a fresh database for it,
// filled through the parser. A parse failure leaves neither entry nor
// database and passes the error on.
TNZBImportResult importNZBFile(const std::string& path, TNZBList& list, TMessageHeaderManager& manager);

// The download list of the files of an NZB database, in subject order (as
// the NZB article list shows them first); all files when fids is empty.
std::unique_ptr<TDownloadList> nzbDownloadList(TMessageHeaders& db, const std::vector<int32_t>& fids = {});

struct TNZBRemoveResult {
    bool found = false;
    bool downloadFolderDeleted = false;
};

// The download folder of an entry: downloadRoot joined with its name.
std::string nzbDownloadFolder(const std::string& downloadRoot, const std::string& name);

// Removes the entry, saves "nzb.dat" and deletes the NZB database folder;
// with deleteDownloadFolder also the download folder (downloadRoot joined
// with the name). Deletions stay inside the NZB folder and downloadRoot and
// never follow links. A database open in another program is refused before
// anything changes.
TNZBRemoveResult removeNZB(const THomePath& home, TNZBList& list, const std::string& name, bool deleteDownloadFolder,
                           const std::string& downloadRoot);

}  // namespace qor
