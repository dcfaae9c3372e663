// Joining split files: a stop in the middle of a piece leaves nothing behind.
#include <gtest/gtest.h>

#include "articles/SplitFiles.h"
#include "common/BufferedFileAppend.h"
#include "common/Clock.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::listDir;
using qor::test::TempDir;
using qor::test::writeFile;

TEST(SplitFilesJoin, AStopLeavesNoOutputAndNoTemporaryFile) {
    TempDir dir;
    const std::string piece(static_cast<size_t>(3 * TBufferedFileAppend::kBufferSize), 'p');
    writeFile(dir.file("in/big.bin.001"), piece);
    writeFile(dir.file("in/big.bin.002"), piece);
    ensureDir(dir.file("out"));
    TSplitFileSet set;
    set.prepare(dir.file("in/big.bin.001"));
    ASSERT_EQ(set.pieces.size(), 2u);
    struct Case {
        const char* what;
        bool expandMissing;
    } cases[] = {{"copying", false}, {"padding", true}};
    for (const Case& c : cases) {
        CancelSignal stop;
        TSplitFileSet s = set;
        if (c.expandMissing) s.pieces[1] = TSplitPiece{};  // missing: zero bytes in its place
        // Stopped as the second piece starts: its first buffer is refused.
        const auto progress = [&](const std::string&, size_t index, int) {
            if (index == 1) stop.set();
        };
        EXPECT_THROW(s.join(dir.file("out/big.bin"), c.expandMissing, progress, &stop), EAbort) << c.what;
        EXPECT_EQ(listDir(dir.file("out")), std::vector<std::string>{}) << c.what;
    }
    EXPECT_EQ(listDir(dir.file("in")), (std::vector<std::string>{"big.bin.001", "big.bin.002"}));
}
