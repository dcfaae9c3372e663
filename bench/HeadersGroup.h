#pragma once
// The made-up big group of the header-database benches: overview lines in
// posting order and the filing of a whole group into a database.
//
// Files of 20 parts posted 50 at a time with their parts interleaved,
// realistic subjects, senders, dates and message-ids, article numbers
// above 2^31. Two harder patterns: "long" lets 10 of the 50 posting slots
// post files of 10000 parts while the others post 20-part files; "churn"
// has 10 slots of long files, 20 of 20-part files and 20 of single-part
// posts, so new files arrive by the hundred thousand.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileTools.h"
#include "headers/NGHeaders.h"

namespace qor::bench {

inline constexpr int kSlots = 50;

inline std::string tempRoot() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qor-bench-headers";
}

inline void removeAll(const std::string& path) { qor::removeTree(path); }

// Generates overview lines in posting order.
class Group {
public:
    // pattern: 0 interleaved 20-part files, 1 long, 2 churn.
    Group(int64_t lines, int pattern) : total_(lines), pattern_(pattern) {
        for (int s = 0; s < kSlots; ++s) startFile(s);
    }

    bool next(std::string& line) {
        if (produced_ >= total_) return false;
        Slot& s = slots_[static_cast<size_t>(slot_)];
        slot_ = (slot_ + 1) % kSlots;
        ++produced_;
        const int64_t number = 3'000'000'000LL + produced_;
        const int sec = static_cast<int>(produced_ % 60), min = static_cast<int>(produced_ / 60 % 60);
        char buf[512];
        if (s.parts == 1)
            std::snprintf(buf, sizeof buf,
                          "%lld\t%s.nfo (%lld)\t%s\tTue, 05 Mar 2024 10:%02d:%02d +0000\t<%08llx.%lld@single.local>\t\t%d\t%d",
                          static_cast<long long>(number), s.release.c_str(), static_cast<long long>(produced_),
                          s.sender.c_str(), min, sec, static_cast<unsigned long long>(s.serial),
                          static_cast<long long>(produced_), 4000 + s.fileInPost, 30);
        else
            std::snprintf(buf, sizeof buf,
                          "%lld\t[%02d/%02d] - \"%s.part%03d.rar\" yEnc (%d/%d)\t%s\tTue, 05 Mar 2024 10:%02d:%02d "
                          "+0000\t<part%dof%d.%08llx%04d@powerpost2000AA.local>\t\t%d\t%d",
                          static_cast<long long>(number), s.fileInPost, s.postFiles, s.release.c_str(), s.fileInPost,
                          s.part, s.parts, s.sender.c_str(), min, sec, s.part, s.parts,
                          static_cast<unsigned long long>(s.serial), s.fileInPost, 739000 + s.part % 997,
                          5680 + s.part % 7);
        line = buf;
        if (++s.part > s.parts) {
            ++s.fileInPost;
            if (s.fileInPost > s.postFiles)
                startFile(static_cast<int>(&s - slots_));
            else
                s.part = 1;
        }
        return true;
    }

private:
    struct Slot {
        std::string release, sender;
        int postFiles = 0, fileInPost = 0, part = 0, parts = 0;
        uint64_t serial = 0;
    };

    void startFile(int i) {
        static const char* kShows[] = {"Some.Show", "Another.Series", "The.Documentary", "Nature.Films", "Big.Movie"};
        static const char* kTags[] = {"1080p.WEB-DL.DDP5.1.H.264-GRP", "2160p.UHD.BluRay.x265-TEAM",
                                      "720p.HDTV.x264-CREW", "1080p.BluRay.DTS.x264-ABC"};
        Slot& s = slots_[i];
        ++posts_;
        char name[200];
        std::snprintf(name, sizeof name, "%s.S%02dE%02d.%s", kShows[posts_ % 5], static_cast<int>(posts_ / 97 % 30 + 1),
                      static_cast<int>(posts_ % 97 + 1), kTags[posts_ % 4]);
        s.release = name;
        char sender[100];
        const int who = static_cast<int>(posts_ * 7919 % 200);
        std::snprintf(sender, sizeof sender, "Poster%03d <poster%03d@example.com>", who, who);
        s.sender = sender;
        const bool longPost = pattern_ != 0 && i < 10;
        const bool single = pattern_ == 2 && i >= 30;
        s.parts = longPost ? 10000 : single ? 1 : 20;
        s.postFiles = longPost ? 5 : single ? 1 : 20;
        s.fileInPost = 1;
        s.part = 1;
        s.serial = static_cast<uint64_t>(posts_) * 2654435761u;
    }

    int64_t total_;
    int pattern_;
    int64_t produced_ = 0;
    int64_t posts_ = 0;
    int slot_ = 0;
    Slot slots_[kSlots];
};

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double peakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Files the whole group in chunks; generating lines is not timed. Answers
// the processor time spent generating.
inline double fileGroup(benchmark::State* state, qor::TNGHeaders& db, int64_t lines, int pattern) {
    Group g(lines, pattern);
    std::vector<std::string> chunk(100000);
    double genCpu = 0;
    for (;;) {
        if (state) state->PauseTiming();
        const double c0 = threadCpuSeconds();
        size_t n = 0;
        while (n < chunk.size() && g.next(chunk[n])) ++n;
        genCpu += threadCpuSeconds() - c0;
        if (state) state->ResumeTiming();
        if (n == 0) break;
        for (size_t i = 0; i < n; ++i) db.addOverviewLine(chunk[i]);
    }
    return genCpu;
}

}  // namespace qor::bench
