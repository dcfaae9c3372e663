/*
 * Holds an IniFile in memory: the constructor may fill it from the file, reads and writes go to
 * the section last given to setSection, and nothing reaches disk until save. Each read takes a
 * default and falls back to it whenever the stored value is missing or unusable. Column widths,
 * tool bar bands and the window rectangle are stored under keys built from the list's, band's or
 * bar's object names, so a load finds what a save with the same names wrote.
 */
#include "ui/Layout.h"

#include <QHeaderView>
#include <QToolBar>
#include <QTreeView>
#include <charconv>
#include <filesystem>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "ui/CoolBar.h"

namespace qor::ui {

namespace {

// The whole trimmed text must be a number: " 42 " gives 42, while "42px", an empty string and a
// value too big for int (from_chars reports out of range) all fail.
bool parseInt(const std::string& s, int& out) {
    const std::string t = trim(s);
    if (t.empty()) return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    auto [p, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && p == last;
}

// Upper bounds for stored widths; larger values fall back to the caller's default.
constexpr int kMaxColumnWidth = 10000;
constexpr int kMaxBandWidth = 10000;

}  // namespace

TLayout::TLayout(std::string fileName, bool read) : fileName_(std::move(fileName)) {
    // With read off or without a file name, the layout stays empty and loaded() stays false.
    if (!read || fileName_.empty()) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName_, ec);
    // A file that is missing, unreadable to stat, or larger than kMaxFileBytes is not opened at
    // all.
    if (ec || size > static_cast<uintmax_t>(kMaxFileBytes)) return;
    loaded_ = ini_.load(fileName_).status == LoadStatus::Ok;
    // A failed load is cleared, so partly read contents never feed the reads.
    if (!loaded_) ini_.clear();
}

void TLayout::writeBool(const std::string& key, bool value) { ini_.set(section_, key, value ? "1" : "0"); }

void TLayout::writeInteger(const std::string& key, int value) { ini_.set(section_, key, std::to_string(value)); }

bool TLayout::readBool(const std::string& key, bool def) const {
    const auto v = ini_.get(section_, key);
    if (!v) return def;
    const std::string t = trim(*v);
    // Only "1" or "0" after trimming count; "true" or "yes" give the default.
    if (t == "1") return true;
    if (t == "0") return false;
    return def;
}

int TLayout::readInteger(const std::string& key, int def, int min, int max) const {
    const auto v = ini_.get(section_, key);
    int n = 0;
    // With min 0 and max 10000, a stored "20000" returns def, as does a missing or non-numeric
    // value.
    if (!v || !parseInt(*v, n) || n < min || n > max) return def;
    return n;
}

void TLayout::saveColumns(const std::string& listName, const QTreeView& list) {
    const int n = list.header()->count();
    // One key per header column, e.g. "List.Columns.2.Width".
    for (int i = 0; i < n; ++i)
        writeInteger(listName + ".Columns." + std::to_string(i) + ".Width", list.columnWidth(i));
}

void TLayout::loadColumns(const std::string& listName, QTreeView& list) const {
    const int n = list.header()->count();
    for (int i = 0; i < n; ++i) {
        const int w =
            readInteger(listName + ".Columns." + std::to_string(i) + ".Width", list.columnWidth(i), 0, kMaxColumnWidth);
        list.setColumnWidth(i, w);
    }
}

void TLayout::saveCoolBar(const TCoolBar& bar) {
    std::string order;
    for (const TCoolBar::Band& b : bar.bands()) {
        const std::string name = b.bar->objectName().toStdString();
        writeBool(name + ".Break", b.rowBreak);
        writeInteger(name + ".Width", b.width);
        // The order is the bands' object names joined by commas, e.g. "Main,Search".
        order += (order.empty() ? "" : ",") + name;
    }
    ini_.set(section_, bar.objectName().toStdString() + ".Order", order);
}

void TLayout::loadCoolBar(TCoolBar& bar) const {
    const std::string order = trim(ini_.value(section_, bar.objectName().toStdString() + ".Order"));
    size_t pos = 0;
    // Each name that moveBand accepts goes to the next position, pos; a name it refuses does not
    // use up a position.
    if (!order.empty())
        for (std::string_view name : splitView(order, ','))
            if (bar.moveBand(QString::fromStdString(trim(name)), pos)) ++pos;
    // Break and width are applied after reordering, by each band's own name, so they follow the
    // band to its new place; the current values act as defaults.
    for (size_t i = 0; i < bar.bands().size(); ++i) {
        const TCoolBar::Band& b = bar.bands()[i];
        const std::string name = b.bar->objectName().toStdString();
        bar.setBand(i, readBool(name + ".Break", b.rowBreak), readInteger(name + ".Width", b.width, 0, kMaxBandWidth));
    }
}

void TLayout::saveWindowRect(const QRect& frame) {
    writeInteger("Window.Left", frame.left());
    writeInteger("Window.Top", frame.top());
    // Right and Bottom are stored as left plus width: left 100 with width 800 gives Right 900, and
    // loadWindowRect takes the width back as 900 - 100.
    writeInteger("Window.Right", frame.left() + frame.width());
    writeInteger("Window.Bottom", frame.top() + frame.height());
}

bool TLayout::usableRect(int left, int top, int right, int bottom, const QSize& screen) {
    // Rejects negative origins, empty or inverted rectangles, and an origin off the screen: with a
    // 1920x1080 screen, a left of 2000 fails. Keys missing on load read as -1 and so fail.
    return left >= 0 && top >= 0 && left < right && top < bottom && left < screen.width() && top < screen.height();
}

bool TLayout::loadWindowRect(QRect& out, const QSize& screen) const {
    const int l = readInteger("Window.Left", -1), t = readInteger("Window.Top", -1);
    const int r = readInteger("Window.Right", -1), b = readInteger("Window.Bottom", -1);
    if (!usableRect(l, t, r, b, screen)) return false;
    out = QRect(l, t, r - l, b - t);
    return true;
}

bool TLayout::save() const {
    try {
        // Any exception from the write is turned into false.
        ini_.save(fileName_);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qor::ui
