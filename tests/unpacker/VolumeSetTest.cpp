/*
 * Tests two volume-set helpers against tables of cases. volumeSetBaseName strips a volume suffix
 * or, failing that, the last extension. findFirstVolume runs on real files made in a temporary
 * folder and answers the lowest existing volume of the same set, or the given path itself.
 */
#include <gtest/gtest.h>

#include "common/FileTools.h"
#include "support/TestSupport.h"
#include "unpacker/VolumeSet.h"

namespace qor {
namespace {

TEST(VolumeSetTest, BaseNameOfEveryStyle) {
    // a.PART01.rar keeps PART01 while movie.RAR loses .RAR, so the part marker must match case
    // exactly but the extension need not. a.partial.rar keeps .partial because no digits follow
    // "part". A name without a dot comes back whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/d/movie.part03.rar", "movie"}, {"movie.part1.rar", "movie"},  {"/d/movie.rar", "movie"},
        {"/d/movie.r07", "movie"},        {"movie.RAR", "movie"},        {"a.PART01.rar", "a.PART01"},
        {"a.partial.rar", "a.partial"},   {"notes.txt", "notes"},        {"noext", "noext"},
        {"x.r1234567890", "x"},
    };
    for (const auto& [path, base] : cases) EXPECT_EQ(volumeSetBaseName(path), base) << path;
}

TEST(VolumeSetTest, FindsTheFirstExistingVolume) {
    // Each case writes its files and asks from given; first is where the search must land. A
    // number of another width (part1 next to part02) and part00 are not counted. A name differing
    // only in case is chosen only when no exact-case name exists.
    const struct {
        const char* label;
        std::vector<std::string> files;
        std::string given;
        std::string first;
    } cases[] = {
        {"new style from the third", {"m.part01.rar", "m.part02.rar", "m.part03.rar"}, "m.part03.rar", "m.part01.rar"},
        {"new style, first missing", {"m.part02.rar", "m.part03.rar"}, "m.part03.rar", "m.part02.rar"},
        {"new style, other width ignored", {"m.part1.rar", "m.part02.rar", "m.part03.rar"}, "m.part03.rar", "m.part02.rar"},
        {"new style, other base ignored", {"n.part01.rar", "m.part05.rar"}, "m.part05.rar", "m.part05.rar"},
        {"new style, zero is no volume", {"m.part00.rar", "m.part02.rar"}, "m.part02.rar", "m.part02.rar"},
        {"new style, case differs", {"M.PART01.RAR", "m.part02.rar"}, "m.part02.rar", "M.PART01.RAR"},
        {"new style, exact case wins", {"m.part01.rar", "M.part01.rar", "m.part02.rar"}, "m.part02.rar", "m.part01.rar"},
        {"old style, .rar exists", {"o.rar", "o.r00", "o.r01"}, "o.r01", "o.rar"},
        {"old style, from r00", {"o.r00", "o.r01"}, "o.r01", "o.r00"},
        {"old style, three digits", {"o.r001", "o.r002"}, "o.r002", "o.r001"},
        {"old style, .rar alone", {"o.rar"}, "o.rar", "o.rar"},
        {"wide numbers need no probing", {"w.part000000001.rar", "w.part999999999.rar"}, "w.part999999999.rar",
         "w.part000000001.rar"},
        {"neither style", {"notes.txt"}, "notes.txt", "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so files of one case never affect another; only their
        // existence matters, not the "x" content.
        test::TempDir tmp;
        for (const std::string& f : c.files) test::writeFile(tmp.file(f), "x");
        EXPECT_EQ(findFirstVolume(tmp.file(c.given)), tmp.file(c.first));
    }
}

// When the folder cannot be listed, the given path comes back unchanged rather than empty.
TEST(VolumeSetTest, MissingFolderAnswersTheGivenPath) {
    EXPECT_EQ(findFirstVolume("/nonexistent-qor/x.part02.rar"), "/nonexistent-qor/x.part02.rar");
}

}  // namespace
}  // namespace qor
