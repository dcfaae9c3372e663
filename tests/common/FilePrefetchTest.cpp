#include <gtest/gtest.h>

#include <string>

#include "common/FilePrefetch.h"
#include "support/TestSupport.h"

using qor::TFilePrefetch;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

std::string bytesOf(const TFilePrefetch::TData& d) { return std::string(d.bytes.get(), static_cast<size_t>(d.size)); }

}  // namespace

// Read the way a reader of a file sequence uses it: take the current file,
// ask for the next, give the buffer back when done.
TEST(FilePrefetch, ReadsASequenceOfFilesWhole) {
    TempDir dir;
    const std::vector<std::string> contents = {"", "x", std::string(100000, 'a') + "\r\n.\r\n", std::string(300, 'b'),
                                               std::string(5000, 'c')};
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(dir.file("f" + std::to_string(i)));
        writeFile(paths.back(), contents[i]);
    }
    TFilePrefetch prefetch(100000 + 5);
    prefetch.request(paths[0]);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::optional<TFilePrefetch::TData> d = prefetch.take(paths[i]);
        if (i + 1 < paths.size()) prefetch.request(paths[i + 1]);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(bytesOf(*d), contents[i]);
        EXPECT_GT(d->capacity, d->size);  // room for the reader's end mark
        prefetch.giveBack(std::move(*d));
    }
}

// Whatever it cannot hand over whole is left to the caller's own reading.
TEST(FilePrefetch, AnswersNothingItCannotHandOver) {
    TempDir dir;
    writeFile(dir.file("big"), std::string(2000, 'x'));
    writeFile(dir.file("a"), "first");
    writeFile(dir.file("b"), "second");
    TFilePrefetch prefetch(1000);
    EXPECT_FALSE(prefetch.take(dir.file("a")).has_value());  // never asked for
    prefetch.request(dir.file("missing"));
    EXPECT_FALSE(prefetch.take(dir.file("missing")).has_value());
    prefetch.request(dir.path());  // a folder
    EXPECT_FALSE(prefetch.take(dir.path()).has_value());
    prefetch.request(dir.file("big"));
    EXPECT_FALSE(prefetch.take(dir.file("big")).has_value());
    prefetch.request(dir.file("a"));
    prefetch.request(dir.file("b"));  // a is forgotten
    EXPECT_FALSE(prefetch.take(dir.file("a")).has_value());
    const auto b = prefetch.take(dir.file("b"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(bytesOf(*b), "second");
    prefetch.request(dir.file("a"));  // still reading or done when it goes: no hang, no leak
}
