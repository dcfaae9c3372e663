// Numbers and sizes in the user's form; speeds as the settings ask.
#include <gtest/gtest.h>

#include <QLocale>

#include "common/SizeText.h"
#include "common/StrTools.h"
#include "ui/FrmMain.h"
#include "ui/UiText.h"

using namespace qor;
using namespace qor::ui;

namespace {

class LocaleTest : public ::testing::Test {
protected:
    // Restores the C locale and the default number format so one test's locale cannot leak into
    // later tests.
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        setNumberFormat(NumberFormat{});
    }
};

TEST_F(LocaleTest, SizesAndCountsFollowAGermanLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    applyLocaleNumberFormat();
    EXPECT_EQ(formatCount(1234567), "1.234.567");
    EXPECT_EQ(sizeText(999), "999");
    // Sizes divide by 1024: 999999 / 1024 = 976.56, shown with one decimal as 976,6 under the
    // German separator; 999 stays a plain number.
    EXPECT_EQ(sizeText(999999), "976,6 KB");
    EXPECT_EQ(sizeText(5.5 * 1024 * 1024 * 1024), "5,5 GB");

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyLocaleNumberFormat();
    EXPECT_EQ(sizeText(999999), "976.6 KB");
    EXPECT_EQ(formatCount(1234567), "1,234,567");
}

TEST_F(LocaleTest, SpeedFollowsTheSpeedView) {
    // 1024 bytes per second reads 8 kbit/s in view 0 and 1 KByte/s in view 1.
    EXPECT_EQ(TFormMainQor46::speedText(1024, 0), "8 kbit/s");
    EXPECT_EQ(TFormMainQor46::speedText(1024, 1), "1 KByte/s");
    EXPECT_EQ(TFormMainQor46::speedText(0, 1), "0 KByte/s");
}

}  // namespace
