/*
 * Reads every .par2 file next to the index into one TPar2Set. It then checks each covered file on
 * a pool of threads, each taking the next index from a shared atomic counter and writing only its
 * own result slot. A file of the stated length is taken as whole through a known CRC or its whole
 * MD5; any other file is Damaged, and its bad slices are counted. After the pool joins, missing
 * files are matched against unlisted files in the folder by length, first 16 KiB and then whole
 * MD5. The first exception a worker raises stops further work and is rethrown after the join.
 */
#include "par2/Par2Verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/Crc32.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "par2/Par2Packets.h"

namespace qor {
namespace {

// Read chunk size, which bounds each thread's buffer.
constexpr size_t kReadChunk = 1 << 20;

// Matches the suffix in any case, for example "A.PAR2".
bool endsWithPar2(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = name.substr(name.size() - 5);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".par2";
}

// True when ".vol" appears anywhere in the name, in any case.
bool isVolume(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(".vol") != std::string::npos;
}

// Names come from the set: each folder step must stay below the folder.
bool safeRelativeName(const std::string& name) {
    // Checks each '/'-separated part with isSafePathComponent: "a/b" checks "a" and then "b".
    size_t start = 0;
    while (true) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!isSafePathComponent(part)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// Opens only regular files, so a folder or device of the wanted name has ok() false and counts as
// missing. The size is taken once, at open.
class ReadFile {
public:
    explicit ReadFile(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat st{};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        size_ = static_cast<uint64_t>(st.st_size);
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Up to n bytes at off; fewer only at the end. A read error counts as
    // the end: what cannot be read is as good as missing.
    size_t readAt(uint64_t off, char* dst, size_t n) const { return preadFull(fd_, dst, n, off); }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// MD5 of the first limit bytes. A short read stops the loop, so a shorter file is hashed over what
// it holds.
Md5Digest wholeMd5(const ReadFile& f, uint64_t limit, std::string& buf) {
    TMd5 md5;
    buf.resize(kReadChunk);
    for (uint64_t off = 0; off < limit;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, limit - off));
        const size_t got = f.readAt(off, buf.data(), want);
        md5.update(buf.data(), got);
        off += got;
        if (got < want) break;
    }
    return md5.finish();
}

// The slices of a file that fails its MD5 that do not match their checksums.
uint64_t badSlices(const ReadFile& f, const TPar2File& want, uint64_t sliceSize, std::string& buf) {
    const uint64_t count = TPar2Set::sliceCount(want.length, sliceSize);
    // Without slice checksums every slice counts as needed.
    if (!want.hasSlices) return count;
    TMd5 md5;
    buf.resize(kReadChunk);
    uint64_t bad = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t start = i * sliceSize;
        if (start >= f.size()) {
            // Once a slice starts past the file's real end, it and every slice after it count as
            // bad.
            bad += count - i;
            break;
        }
        md5.reset();
        uint32_t crc = 0;
        // Past the stated length a slice is padded with zero bytes, whatever the file holds there.
        for (uint64_t done = 0; done < sliceSize;) {
            const uint64_t at = start + done;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadChunk, sliceSize - done));
            // Example: length 10 and slice size 4 give 3 slices, and slice 2 reads 2 real bytes at
            // offset 8 and pads 2 zeros.
            const uint64_t real = at < want.length ? std::min<uint64_t>(n, want.length - at) : 0;
            const size_t got = real > 0 ? f.readAt(at, buf.data(), static_cast<size_t>(real)) : 0;
            // Zeroes both the padding and anything a short read left out, so a truncated file is
            // hashed as zeros there.
            std::memset(buf.data() + got, 0, n - got);
            crc = crc32Update(crc, buf.data(), n);
            md5.update(buf.data(), n);
            done += n;
        }
        const Md5Digest d = md5.finish();
        if (crc != want.slices[i].crc || d != want.slices[i].md5) ++bad;
    }
    return bad;
}

// The whole file's CRC-32 the set's slices make: their CRCs combined, the
// short last slice's bytes read (its stored CRC covers the zero padding).
std::optional<uint32_t> setCrc(const ReadFile& f, const TPar2File& want, uint64_t sliceSize, std::string& buf) {
    // Example: length 10 and slice size 4 give full 2 and tail 2. The two stored CRCs are combined
    // over 4 bytes each, then bytes 8 and 9 are read and combined.
    if (!want.hasSlices || sliceSize == 0) return std::nullopt;
    const uint64_t full = want.length / sliceSize;
    const uint64_t tail = want.length % sliceSize;
    uint32_t crc = 0;
    for (uint64_t i = 0; i < full; ++i) crc = crc32Combine(crc, want.slices[i].crc, sliceSize);
    if (tail == 0) return crc;
    buf.resize(static_cast<size_t>(tail));
    // A short read of the tail gives no CRC, so the caller falls back to the MD5.
    if (f.readAt(full * sliceSize, buf.data(), buf.size()) != buf.size()) return std::nullopt;
    return crc32Combine(crc, crc32(buf.data(), buf.size()), tail);
}

}  // namespace

bool TPar2VerifyResult::allOk() const {
    // A missing description fails the check even when every listed file is Ok.
    if (missingDescriptions != 0) return false;
    return std::all_of(files.begin(), files.end(), [](const TPar2FileResult& f) { return f.state == Par2FileState::Ok; });
}

TPar2VerifyResult par2Verify(const TPar2VerifyOptions& options) {
    TPar2VerifyResult result;
    const std::string given = options.par2File.empty() ? options.folder : extractFileDir(options.par2File);
    // The .par2 files are looked for in the index's folder, else in folder, and "." when that is
    // empty.
    const std::string par2Folder = given.empty() ? std::string(1, '.') : given;
    auto names = listFolder(par2Folder);
    if (!names) throw EFileError("Cannot read the folder", par2Folder, errno);
    // Sorting makes the reading order, and so par2Files, the same on every run.
    std::sort(names->begin(), names->end());
    // The index first (its set is the one checked), then the other index
    // files, then the volumes, which add their recovery slices.
    std::vector<std::string> order;
    if (!options.par2File.empty()) order.push_back(options.par2File);
    // Pass 0 takes the files that are not volumes, and pass 1 the volumes.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& n : *names) {
            if (!endsWithPar2(n) || isVolume(n) != (pass == 1)) continue;
            const std::string path = joinPath(par2Folder, n);
            // The index is compared by file name, because it was already queued first under its
            // given path.
            if (!options.par2File.empty() && extractFileName(options.par2File) == n) continue;
            order.push_back(path);
        }
    TPar2Set set;
    for (const std::string& path : order) {
        try {
            set.readFile(path);
        } catch (const EFileError&) {
            // Only the index named is needed; another unreadable file just adds nothing.
            if (path == options.par2File) throw;
            continue;
        }
        // Only files that read without throwing are listed.
        result.par2Files.push_back(path);
    }
    if (!set.hasMain()) throw EQorError("No PAR 2.0 set found in " + (options.par2File.empty() ? options.folder : options.par2File));

    result.sliceSize = set.sliceSize();
    result.recoveryBlocks = set.recoveryBlocks();
    result.damagedPackets = set.damagedPackets();
    result.missingDescriptions = set.missingDescriptions();
    const std::vector<TPar2File> files = set.recoveryFiles();
    // Every slot exists before the threads start, so no thread resizes the vector.
    result.files.resize(files.size());

    std::atomic<size_t> nextIndex{0};
    std::mutex failMutex;
    std::exception_ptr failure;
    auto check = [&] {
        std::string buf;
        // The post-increment hands each index to exactly one thread; the loop ends once the
        // counter reaches the count.
        for (size_t i = nextIndex++; i < files.size(); i = nextIndex++) {
            const TPar2File& want = files[i];
            TPar2FileResult& r = result.files[i];
            r.name = want.name;
            r.blocks = TPar2Set::sliceCount(want.length, set.sliceSize());
            if (!safeRelativeName(want.name)) {
                r.unsafeName = true;
                r.state = Par2FileState::Missing;
                r.blocksNeeded = r.blocks;
                continue;
            }
            // Set files are looked for in folder, which may differ from the .par2 files' folder.
            const ReadFile f(joinPath(options.folder, want.name));
            if (!f.ok()) {
                r.state = Par2FileState::Missing;
                r.blocksNeeded = r.blocks;
                continue;
            }
            if (f.size() == want.length) {
                const auto k = std::find_if(options.known.begin(), options.known.end(),
                                            [&](const TPar2KnownFile& x) { return x.name == want.name; });
                // A known entry is found by name alone; its size must then match as well.
                if (k != options.known.end() && k->size == want.length) {
                    const auto crc = setCrc(f, want, set.sliceSize(), buf);
                    if (crc && *crc == k->crc) {
                        r.byCrc = true;
                        continue;
                    }
                }
                // On a match the state stays at its default, Ok.
                if (wholeMd5(f, want.length, buf) == want.md5) continue;
            }
            r.state = Par2FileState::Damaged;
            r.blocksNeeded = badSlices(f, want, set.sliceSize(), buf);
        }
    };
    auto work = [&] {
        try {
            check();
        } catch (...) {
            const std::lock_guard lock(failMutex);
            if (!failure) failure = std::current_exception();
            // Moving the counter to the end makes every other thread stop after its current file.
            nextIndex = files.size();
        }
    };
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    // Capped at the file count: with no files no thread is added, and work() finds nothing.
    threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    // The calling thread is one of the workers.
    work();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

    // Missing files under other names: same length and first 16 KiB, then the whole MD5.
    std::set<std::string> known;
    // A file listed under its own name is never a candidate for another entry.
    for (const TPar2File& f : files) known.insert(f.name);
    std::vector<size_t> missing;
    for (size_t i = 0; i < files.size(); ++i)
        if (result.files[i].state == Par2FileState::Missing && !result.files[i].unsafeName) missing.push_back(i);
    if (!missing.empty()) {
        // If the folder cannot be listed, the search is skipped and the entries stay Missing.
        auto here = listFolder(options.folder);
        if (here) {
            std::sort(here->begin(), here->end());
            std::string buf;
            for (const std::string& n : *here) {
                if (known.count(n) || endsWithPar2(n)) continue;
                const ReadFile f(joinPath(options.folder, n));
                if (!f.ok()) continue;
                // Worked out at most once per candidate file and reused for each missing entry of
                // its length.
                std::optional<Md5Digest> first;
                for (size_t i : missing) {
                    const TPar2File& want = files[i];
                    TPar2FileResult& r = result.files[i];
                    if (r.state != Par2FileState::Missing || want.length != f.size()) continue;
                    if (!first) first = wholeMd5(f, std::min(f.size(), TPar2Set::kFirstBytes), buf);
                    if (*first != want.md5First || wholeMd5(f, want.length, buf) != want.md5) continue;
                    r.state = Par2FileState::Renamed;
                    r.foundAs = n;
                    r.blocksNeeded = 0;
                    // A candidate fills at most one entry, and an entry already Renamed is not
                    // matched again.
                    break;
                }
            }
        }
    }
    // Renamed and Ok files add 0.
    for (const TPar2FileResult& r : result.files) result.blocksNeeded += r.blocksNeeded;
    return result;
}

}  // namespace qor
