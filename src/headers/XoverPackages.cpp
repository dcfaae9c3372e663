#include "headers/XoverPackages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Errors.h"
#include "common/FileTools.h"

namespace qor {

namespace {

// Distance from a up to b (a <= b) without overflow: it may exceed INT64_MAX.
uint64_t span(int64_t a, int64_t b) { return static_cast<uint64_t>(b) - static_cast<uint64_t>(a); }

std::string packageFileName(int64_t first, int64_t last) {
    return std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

TPackage::~TPackage() {
    // A package never handed out has no reply to delete; skipping the call
    // keeps clearing a list of a million packages quick.
    if (!file.empty() && state != TPackageState::Waiting) ::unlink(file.c_str());
}

void TPackageList::clearPackages() { packages_.clear(); }

void TPackageList::buildPackages(const std::string& folder, int64_t first, int64_t size, int64_t last) {
    clearPackages();
    if (size <= 0 || last < first) return;
    const uint64_t step = static_cast<uint64_t>(size) - 1;  // a package spans step + 1 numbers
    auto add = [&](int64_t a, int64_t b) {
        auto p = std::make_unique<TPackage>();
        p->first = a;
        p->last = b;
        p->file = joinPath(folder, packageFileName(a, b));
        packages_.push_back(std::move(p));
    };
    if (direction_ == TPackageDirection::Ascending) {
        for (int64_t a = first; packages_.size() < kMaxPackagesPerBuild;) {
            const int64_t b = span(a, last) > step ? static_cast<int64_t>(static_cast<uint64_t>(a) + step) : last;
            add(a, b);
            if (b == last) break;
            a = b + 1;
        }
    } else {
        for (int64_t b = last; packages_.size() < kMaxPackagesPerBuild;) {
            const int64_t a = span(first, b) > step ? static_cast<int64_t>(static_cast<uint64_t>(b) - step) : first;
            add(a, b);
            if (a == first) break;
            b = a - 1;
        }
    }
}

bool TPackageList::nextToRequest(int64_t& first, int64_t& last) {
    for (auto& p : packages_) {
        if (p->state != TPackageState::Waiting) continue;
        p->state = TPackageState::Requested;
        first = p->first;
        last = p->last;
        return true;
    }
    return false;
}

TPackage* TPackageList::find(int64_t first, int64_t last) {
    // The list is ordered by first: upward when ascending, downward when descending.
    auto it = direction_ == TPackageDirection::Ascending
                  ? std::lower_bound(packages_.begin(), packages_.end(), first,
                                     [](const PackagePtr& p, int64_t v) { return p->first < v; })
                  : std::lower_bound(packages_.begin(), packages_.end(), first,
                                     [](const PackagePtr& p, int64_t v) { return p->first > v; });
    if (it == packages_.end() || (*it)->first != first || (*it)->last != last) return nullptr;
    return it->get();
}

bool TPackageList::storeReply(int64_t first, int64_t last, const std::vector<std::string>& lines) {
    TPackage* p = find(first, last);
    if (!p) return false;
    size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 2;
    std::string data;
    data.reserve(bytes);
    auto append = [&data](const std::string& line) {
        const size_t start = data.size();
        data += line;
        // A CR or LF inside a line would split it in two when read back:
        // it becomes a space, as a field separator would not.
        for (size_t i = start; i < data.size(); ++i)
            if (data[i] == '\r' || data[i] == '\n') data[i] = ' ';
        data += "\r\n";
    };
    if (direction_ == TPackageDirection::Descending)
        std::for_each(lines.rbegin(), lines.rend(), append);
    else
        std::for_each(lines.begin(), lines.end(), append);
    // A crash leaves the old file or the whole new one, never half a reply.
    // No sync: the file lives only as long as this run, and the next run of
    // the job deletes whatever a crash left.
    atomicWriteFile(p->file, data, 0600, Durability::NoSync);
    p->state = TPackageState::Received;
    return true;
}

bool TPackageList::headReady() const {
    return !packages_.empty() && packages_.front()->state == TPackageState::Received;
}

PackagePtr TPackageList::takeHead() {
    if (!headReady()) return nullptr;
    PackagePtr p = std::move(packages_.front());
    packages_.pop_front();
    return p;
}

int64_t TPackageList::coveredNumbers() const {
    uint64_t sum = 0;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    for (const auto& p : packages_) {
        const uint64_t n = span(p->first, p->last);  // one less than the count
        if (n >= kMax || sum > kMax - n - 1) return INT64_MAX;
        sum += n + 1;
    }
    return static_cast<int64_t>(sum);
}

std::vector<std::string> readPackageFile(const std::string& path) {
    std::string data;
    const LoadResult r = readWholeFile(path, data);
    if (r.status == LoadStatus::Missing) throw EFileError("Cannot read", path, ENOENT);
    if (!r.ok()) throw EFileError(r.message, path);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        const size_t next = end == std::string::npos ? data.size() : end + 1;
        if (end == std::string::npos) end = data.size();
        size_t stop = end;
        if (stop > pos && data[stop - 1] == '\r' && end < data.size()) --stop;
        lines.emplace_back(data, pos, stop - pos);
        pos = next;
    }
    return lines;
}

}  // namespace qor
