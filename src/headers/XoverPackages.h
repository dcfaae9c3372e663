#pragma once
// A group's overview headers arrive in packages: ranges of article numbers,
// each fetched with one XOVER and parked in a file of its own until the
// filing thread takes it. Packages are filed strictly in list order.

#include <cstdint>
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
    // Deletes the package file if there is one.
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
    // last < first. Safe up to INT64_MAX; always ends.
    void buildPackages(const std::string& folder, int64_t first, int64_t size, int64_t last);
    // The first waiting package in list order, now requested; false when none waits.
    bool nextToRequest(int64_t& first, int64_t& last);
    // Parks the reply of the package [first, last] in its file (reversed in
    // a descending list, CR LF line ends, folders created) and marks it
    // received. False, writing nothing, when no package has exactly this
    // range. A file that cannot be written throws EFileError.
    bool storeReply(int64_t first, int64_t last, const std::vector<std::string>& lines);
    // The first package has been received.
    bool headReady() const;
    // The first package when headReady(), taken out of the list; else none.
    PackagePtr takeHead();
    // Article numbers the list covers (sum of the package sizes, saturating).
    int64_t coveredNumbers() const;

private:
    TPackageDirection direction_;
    std::vector<PackagePtr> packages_;
};

// The lines of a package file as storeReply wrote them. Throws EFileError
// when the file cannot be read.
std::vector<std::string> readPackageFile(const std::string& path);

}  // namespace qor
