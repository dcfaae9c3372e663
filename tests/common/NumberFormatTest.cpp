// Numbers and sizes as the user sees them: the fixed form, a form set for
// the user's locale, and never the C library's decimal point.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>

#include "common/SizeText.h"
#include "common/StrTools.h"

using namespace qor;

namespace {

class NumberFormatTest : public ::testing::Test {
protected:
    // Tests may set a format; restoring the default here keeps it from reaching later tests.
    void TearDown() override { setNumberFormat(NumberFormat{}); }
};

struct SizeCase {
    double bytes;
    const char* fixed;
    const char* german;
};

// Below 1000 bytes a size stays a plain count; from there it is divided by 1024 per unit and shown
// with one decimal, so 100000 gives 97.66, printed 97.7 KB, and 1e6 over 1048576 is 0.95, printed
// 1.0 MB. Past TB the number just grows, with separators: 1.2e15 gives 1,091.4 TB.
const SizeCase kSizes[] = {
    {0, "0", "0"},
    {999, "999", "999"},
    {1000, "1.0 KB", "1,0 KB"},
    {100000, "97.7 KB", "97,7 KB"},
    {999999, "976.6 KB", "976,6 KB"},
    {1e6, "1.0 MB", "1,0 MB"},
    {1234567890, "1.1 GB", "1,1 GB"},
    {5e12, "4.5 TB", "4,5 TB"},
    {1.2e15, "1,091.4 TB", "1.091,4 TB"},
    {-5, "-5", "-5"},
};

struct CountCase {
    int64_t value;
    const char* fixed;
    const char* german;
};

// The lowest int64 value has no positive counterpart, so this case catches formatting that takes
// the sign by negating the value.
const CountCase kCounts[] = {
    {0, "0", "0"},
    {999, "999", "999"},
    {1000, "1,000", "1.000"},
    {1234567, "1,234,567", "1.234.567"},
    {-1234, "-1,234", "-1.234"},
    {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808", "-9.223.372.036.854.775.808"},
};

}  // namespace

TEST_F(NumberFormatTest, FixedFormByDefault) {
    for (const SizeCase& c : kSizes) EXPECT_EQ(sizeText(c.bytes), c.fixed) << c.bytes;
    for (const CountCase& c : kCounts) EXPECT_EQ(formatCount(c.value), c.fixed) << c.value;
    EXPECT_EQ(formatNumber(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(formatNumber(-1234.56, 1), "-1,234.6");
    EXPECT_EQ(formatNumber(12.3, 0), "12");
    EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity(), 1), "INF");
}

TEST_F(NumberFormatTest, TheUsersFormWhenSet) {
    // The first field is the thousands separator and the second the decimal mark, as the
    // "1.234.567,89" result shows.
    setNumberFormat({".", ","});
    for (const SizeCase& c : kSizes) EXPECT_EQ(sizeText(c.bytes), c.german) << c.bytes;
    for (const CountCase& c : kCounts) EXPECT_EQ(formatCount(c.value), c.german) << c.value;
    EXPECT_EQ(formatNumber(1234567.891, 2), "1.234.567,89");
    // Separators of more than one byte (a narrow no-break space).
    setNumberFormat({"\u202f", ","});
    EXPECT_EQ(formatCount(1234567), "1\u202f234\u202f567");
    EXPECT_EQ(formatNumber(1234.5, 1), "1\u202f234,5");
}

TEST_F(NumberFormatTest, TheCLibraryLocaleChangesNothing) {
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (scripts/install-deps.sh generates it)";
    // The probe records whether the C library really switched its decimal mark; the locale is put
    // back before that last check.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 97.7);
    const std::string decimalPoint = probe;
    // Under that locale the functions still give the fixed form, so they take no separators from
    // the C library.
    for (const SizeCase& c : kSizes) EXPECT_EQ(sizeText(c.bytes), c.fixed) << c.bytes;
    for (const CountCase& c : kCounts) EXPECT_EQ(formatCount(c.value), c.fixed) << c.value;
    EXPECT_EQ(formatNumber(1234567.891, 2), "1,234,567.89");
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(decimalPoint, "97,7") << "the locale was not in effect";
}
