#pragma once
// A group's overview headers arrive in packages: ranges of article numbers,
// each fetched with one XOVER and parked in a file of its own until the
// filing thread takes it. Packages are filed strictly in list order.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qor {

enum class TPackageState : uint8_t {
    Waiting = 0,
    Requested = 1,
    Received = 2,  // its file holds the reply
};

struct TPackage {
    TPackage() = default;
    TPackage(const TPackage&) = delete;
    TPackage& operator=(const TPackage&) = delete;
    // Deletes the package file if there is one (a waiting package has none).
    ~TPackage();

    int64_t first = 0;
    int64_t last = 0;
    TPackageState state = TPackageState::Waiting;
    std::string file;  // full path: the package folder joined with "first-last"
};
using PackagePtr = std::unique_ptr<TPackage>;

enum class TPackageDirection : uint8_t {
    Ascending,   // newer articles, fetched upward
    Descending,  // older articles, fetched downward
};

class TPackageList {
public:
    explicit TPackageList(TPackageDirection direction) : direction_(direction) {}
    TPackageList(const TPackageList&) = delete;
    TPackageList& operator=(const TPackageList&) = delete;
    ~TPackageList() { clearPackages(); }

    TPackageDirection direction() const { return direction_; }
    size_t count() const { return packages_.size(); }
    bool empty() const { return packages_.empty(); }
    const TPackage& at(size_t index) const { return *packages_.at(index); }

    // Destroys every package, deleting its file.
    void clearPackages();
    // Replaces the list with packages of size numbers covering [first, last]:
    // ascending from first, descending from last. Nothing when size <= 0 or
    // last < first. Safe up to INT64_MAX; always ends. At most
    // kMaxPackagesPerBuild packages are made: a wider range is cut to what
    // they cover (its start side kept: first ascending, last descending).
    void buildPackages(const std::string& folder, int64_t first, int64_t size, int64_t last);
    // The first waiting package in list order, now requested; false when none waits.
    bool nextToRequest(int64_t& first, int64_t& last);
    // Parks the reply of the package [first, last] in its file (reversed in
    // a descending list, CR LF line ends, folders created) and marks it
    // received. False, writing nothing, when no package has exactly this
    // range. A CR or LF inside a line is written as a space, so a line
    // always reads back as one line. The file is written under a temporary
    // name and renamed. A file that cannot be written throws EFileError.
    bool storeReply(int64_t first, int64_t last, const std::vector<std::string>& lines);
    // The first package has been received.
    bool headReady() const;
    // The first package when headReady(), taken out of the list; else none.
    PackagePtr takeHead();
    // Article numbers the list covers (sum of the package sizes, saturating).
    int64_t coveredNumbers() const;

    // A range of 2^63 numbers would otherwise ask for ~10^17 packages; a
    // million packages of the smallest size (100) still cover 10^8 articles.
    static constexpr size_t kMaxPackagesPerBuild = 1'000'000;

private:
    TPackage* find(int64_t first, int64_t last);

    TPackageDirection direction_;
    std::deque<PackagePtr> packages_;  // taken from the front
};

// The lines of a package file as storeReply wrote them. Throws EFileError
// when the file cannot be read.
std::vector<std::string> readPackageFile(const std::string& path);

}  // namespace qor
