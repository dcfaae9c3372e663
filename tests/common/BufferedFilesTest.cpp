#include <gtest/gtest.h>

#include <functional>

#include "common/BufferedFileAppend.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::test::TempDir;

namespace {

std::vector<std::string> readAllLines(const std::string& data, int64_t bufferSize) {
    TBufferedReadFile f;
    f.openMemory(data, "mem", bufferSize);
    std::vector<std::string> lines;
    std::string line;
    while (f.readLine(line)) lines.push_back(line);
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.position(), static_cast<int64_t>(data.size()));
    return lines;
}

}  // namespace

TEST(BufferedReadFile, LinesAtEveryBufferSize) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string data;
        V lines;
    } cases[] = {
        {"crlf", "one\r\ntwo\r\n", V{"one", "two"}},
        {"lf", "one\ntwo", V{"one", "two"}},
        {"cr inside", "a\rb\r\n\r\n", V{"ab", ""}},
        {"no final lf", "last", V{"last"}},
        {"empty lines", "\n\n", V{"", ""}},
        {"cr before boundary", std::string(7, 'x') + "\r\n" + "y", V{std::string(7, 'x'), "y"}},
        {"long line", std::string(1000, 'z') + "\nend\n", V{std::string(1000, 'z'), "end"}},
    };
    for (const Case& c : cases) {
        for (int64_t buf : {1, 2, 3, 7, 8, 9, 64, 0}) {
            SCOPED_TRACE(std::string(c.name) + " buffer " + std::to_string(buf));
            EXPECT_EQ(readAllLines(c.data, buf), c.lines);
        }
        // The same bytes read in place from a buffer with room for one more.
        SCOPED_TRACE(std::string(c.name) + " in place");
        std::string copy = c.data + '#';
        TBufferedReadFile f;
        f.openBuffer(copy.data(), static_cast<int64_t>(c.data.size()), "mem");
        std::vector<std::string> lines;
        std::string line;
        while (f.readLine(line)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_TRUE(f.eof());
        EXPECT_EQ(f.position(), static_cast<int64_t>(c.data.size()));
    }
}

TEST(BufferedReadFile, EmptyFileEndsAtOnceAndReportsProgressOnce) {
    TempDir dir;
    qor::test::writeFile(dir.file("empty"), "");
    ManualClock clock;
    TBufferedReadFile f(clock);
    int fired = 0;
    f.onProgress = [&](TBufferedReadFile&) { ++fired; };
    f.open(dir.file("empty"), 122880);
    std::string line;
    EXPECT_FALSE(f.readLine(line));
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(f.progressPercent(), 100);
}

TEST(BufferedReadFile, ProgressIsThrottledTo100ms) {
    ManualClock clock;
    const std::string data = "a\nb\nc\nd\n";
    TBufferedReadFile f(clock);
    f.openMemory(data, "mem", 2);
    std::vector<int> percents;
    f.onProgress = [&](TBufferedReadFile& r) { percents.push_back(r.progressPercent()); };
    std::string line;
    f.readLine(line);
    f.readLine(line);
    EXPECT_TRUE(percents.empty());  // no time has passed
    clock.advance(100ms);
    f.readLine(line);
    EXPECT_EQ(percents, std::vector<int>{50});
    f.readLine(line);
    EXPECT_FALSE(f.readLine(line));
    EXPECT_EQ(percents, (std::vector<int>{50, 100}));  // end of file always fires
}

TEST(BufferedReadFile, ExceptionFromProgressAbortsTheRead) {
    ManualClock clock;
    TBufferedReadFile f(clock);
    f.openMemory("x\n", "mem");
    f.onProgress = [](TBufferedReadFile&) { throw EAbort(); };
    clock.advance(1s);
    std::string line;
    EXPECT_THROW(f.readLine(line), EAbort);
}

TEST(BufferedFiles, BinaryValuesRoundTrip) {
    TempDir dir;
    const std::string path = dir.file("rec.dat");
    {
        TBufferedWriteFile w;
        w.open(path, 3);  // tiny buffer: values straddle flushes
        w.writeInteger(-2);
        w.writeByte(200);
        w.writeDouble(45678.25);
        w.writeString("");
        w.writeString("text with");
        w.writeStrings({"a", "", "ccc"});
        w.close();
    }
    EXPECT_EQ(fileSize(path), 4 + 1 + 8 + 4 + (4 + 9) + 4 + (4 + 1) + 4 + (4 + 3));
    TBufferedReadFile r;
    r.open(path, 5);
    EXPECT_EQ(r.readInteger(), -2);
    EXPECT_EQ(r.readByte(), 200);
    EXPECT_EQ(r.readDouble(), 45678.25);
    EXPECT_EQ(r.readString(), "");
    EXPECT_EQ(r.readString(), "text with");
    std::vector<std::string> list;
    r.readStrings(list);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "", "ccc"}));
    EXPECT_TRUE(r.eof());
    EXPECT_THROW(r.readByte(), EUnexpectedEOFError);
}

TEST(BufferedFiles, LittleEndianOnDisk) {
    TempDir dir;
    TBufferedWriteFile w;
    w.open(dir.file("le"), 0);
    w.writeInteger(0x01020304);
    w.writeString("");
    w.close();
    EXPECT_EQ(qor::test::readFile(dir.file("le")), std::string("\x04\x03\x02\x01\0\0\0\0", 8));
}

TEST(BufferedReadFile, DamagedRecordsRaiseWithoutHugeAllocations) {
    struct Case {
        const char* name;
        std::string data;
        int op;  // 0 string, 1 strings, 2 integer, 3 double
    } cases[] = {
        {"string cut in the middle", std::string("\x05\0\0\0abc", 7), 0},
        {"string claims 2 GiB", std::string("\xff\xff\xff\x7f" "abc", 7), 0},
        {"list claims 2^31-1 items", std::string("\xff\xff\xff\x7f\0\0\0\0", 8), 1},
        {"integer cut", std::string("\x01\x02", 2), 2},
        {"double cut", std::string("\x01\x02\x03\x04\x05\x06\x07", 7), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBufferedReadFile r;
        r.openMemory(c.data, "queue.dat");
        try {
            std::vector<std::string> l;
            switch (c.op) {
                case 0: r.readString(); break;
                case 1: r.readStrings(l); break;
                case 2: r.readInteger(); break;
                case 3: r.readDouble(); break;
            }
            ADD_FAILURE() << "no error";
        } catch (const EUnexpectedEOFError& e) {
            EXPECT_STREQ(e.what(), "File is damaged or invalid: queue.dat");
        }
    }
    TBufferedReadFile r;
    const std::string negative("\xfe\xff\xff\xff", 4);
    r.openMemory(negative, "neg");
    EXPECT_EQ(r.readString(), "");  // a length <= 0 is the empty string
}

TEST(BufferedReadFile, ReadAndCopyRest) {
    const std::string data = "header\nbody bytes\x00\x01 end";
    TBufferedReadFile r;
    r.openMemory(data, "m", 4);
    std::string line;
    ASSERT_TRUE(r.readLine(line));
    char four[4];
    EXPECT_EQ(r.read(four, 4), 4);
    EXPECT_EQ(std::string(four, 4), "body");
    EXPECT_EQ(r.read(four, 0), 0);
    StringSink sink;
    EXPECT_EQ(r.copyRestTo(sink), static_cast<int64_t>(data.size() - 11));
    EXPECT_EQ(sink.text, data.substr(11));
    EXPECT_EQ(r.read(four, 4), 0);
}

TEST(BufferedReadFile, OpenErrorsNameTheFile) {
    TBufferedReadFile r;
    try {
        r.open("/nonexistent/qor/file", 0);
        FAIL();
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/qor/file"), std::string::npos);
    }
    EXPECT_FALSE(r.isOpen());
}

TEST(BufferedWriteFile, AtomicFileReplacesOnlyOnClose) {
    TempDir dir;
    const std::string path = dir.file("jobs.dat");
    qor::test::writeFile(path, "old queue");
    {
        TBufferedWriteFile w;
        w.openAtomic(path, 16);
        w.writeString(std::string(100, 'x'));
        EXPECT_EQ(qor::test::readFile(path), "old queue");
        // destroyed without close: an error unwound the save
    }
    EXPECT_EQ(qor::test::readFile(path), "old queue");
    EXPECT_EQ(qor::test::listDir(dir.path()), std::vector<std::string>{"jobs.dat"});
    TBufferedWriteFile w;
    w.openAtomic(path, 16);
    w.writeString("new");
    w.close();
    EXPECT_EQ(qor::test::readFile(path), std::string("\x03\0\0\0new", 7));
}

TEST(BufferedFileAppend, CopiesAndPadsWithZeros) {
    TempDir dir;
    qor::test::writeFile(dir.file("p1"), "0123456789");
    StringSink out;
    TBufferedFileAppend app;
    app.stream = &out;
    std::vector<int> percents;
    app.onProgress = [&](TBufferedFileAppend&, const std::string&, int p) { percents.push_back(p); };
    EXPECT_EQ(app.append(dir.file("p1"), true, 25), 25);
    EXPECT_EQ(out.text, "0123456789" + std::string(15, '\0'));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(app.append("", true, 3), 3);  // a missing piece becomes zeros
    EXPECT_EQ(out.text.size(), 28u);
    EXPECT_EQ(app.append(dir.file("p1"), false, 25), 10);  // no pad: only the bytes
    EXPECT_EQ(out.text.size(), 38u);
}

namespace {

// A slow disk: every write moves the clock on by a step.
class ClockedSink : public ByteSink {
public:
    ClockedSink(ManualClock& clock, Millis step) : clock_(clock), step_(step) {}
    void write(const void*, size_t size) override {
        bytes += static_cast<int64_t>(size);
        ++writes;
        clock_.advance(step_);
        if (onWrite) onWrite(writes);
    }
    int64_t bytes = 0;
    int writes = 0;
    std::function<void(int)> onWrite;

private:
    ManualClock& clock_;
    Millis step_;
};

// Ten buffers' worth, copied from a file or padded with zeros.
struct AppendCase {
    const char* what;
    bool fromFile;
};
const AppendCase kAppendCases[] = {{"copy", true}, {"padding", false}};
constexpr int64_t kTenBuffers = 10 * TBufferedFileAppend::kBufferSize;

}  // namespace

TEST(BufferedFileAppend, ReportsOnItsWayAtMostEvery100ms) {
    TempDir dir;
    qor::test::writeFile(dir.file("piece"), std::string(static_cast<size_t>(kTenBuffers), 'x'));
    for (const AppendCase& c : kAppendCases) {
        ManualClock clock;
        ClockedSink sink(clock, 60ms);
        TBufferedFileAppend app(clock);
        app.stream = &sink;
        std::vector<std::pair<SteadyTime, int>> reports;
        app.onProgress = [&](TBufferedFileAppend&, const std::string&, int p) { reports.emplace_back(clock.now(), p); };
        const SteadyTime start = clock.now();
        EXPECT_EQ(app.append(c.fromFile ? dir.file("piece") : "", true, kTenBuffers), kTenBuffers);
        EXPECT_EQ(sink.bytes, kTenBuffers);
        ASSERT_GE(reports.size(), 2u) << c.what;
        EXPECT_EQ(reports.back().second, 100) << c.what;
        EXPECT_GT(reports.front().second, 0) << c.what;
        EXPECT_LT(reports.front().second, 100) << c.what << ": a report before the end";
        // The report at the very end may follow the one before at once.
        SteadyTime last = start;
        for (size_t i = 0; i + 1 < reports.size(); ++i) {
            EXPECT_GE(reports[i].first - last, 100ms) << c.what << " report " << i;
            last = reports[i].first;
        }
    }
}

TEST(BufferedFileAppend, ACancelStopsWithinOneBuffer) {
    TempDir dir;
    qor::test::writeFile(dir.file("piece"), std::string(static_cast<size_t>(kTenBuffers), 'x'));
    for (const AppendCase& c : kAppendCases) {
        const std::string file = c.fromFile ? dir.file("piece") : "";
        {
            // The progress handler throws at its first report.
            ManualClock clock;
            ClockedSink sink(clock, 60ms);
            TBufferedFileAppend app(clock);
            app.stream = &sink;
            int64_t bytesAtReport = -1;
            app.onProgress = [&](TBufferedFileAppend&, const std::string&, int) {
                bytesAtReport = sink.bytes;
                throw EAbort();
            };
            EXPECT_THROW(app.append(file, true, kTenBuffers), EAbort) << c.what;
            EXPECT_LT(sink.bytes, kTenBuffers) << c.what << ": stopped before the end";
            EXPECT_EQ(sink.bytes, bytesAtReport) << c.what;
        }
        {
            // A signal set while the second buffer is written.
            ManualClock clock;
            ClockedSink sink(clock, 1ms);
            CancelSignal stop;
            sink.onWrite = [&](int writes) {
                if (writes == 2) stop.set();
            };
            TBufferedFileAppend app(clock);
            app.stream = &sink;
            app.cancel = &stop;
            EXPECT_THROW(app.append(file, true, kTenBuffers), EAbort) << c.what;
            EXPECT_EQ(sink.bytes, 2 * TBufferedFileAppend::kBufferSize) << c.what;
        }
    }
}

TEST(BufferedReadFile, EndlessLineComesInBoundedPieces) {
    const std::string data = std::string(100, 'x') + "\ny\n";
    TBufferedReadFile f;
    f.openMemory(data, "m", 16);
    f.maxLineBytes = 40;
    std::string line;
    std::vector<size_t> sizes;
    while (f.readLine(line)) sizes.push_back(line.size());
    // Never more than the limit plus one buffer at a time; nothing is lost.
    ASSERT_GE(sizes.size(), 3u);
    size_t total = 0;
    for (size_t s : sizes) {
        EXPECT_LE(s, 40u + 16u);
        total += s;
    }
    EXPECT_EQ(total, 101u);
}
