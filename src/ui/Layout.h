#pragma once
// "layout.dat": window rectangles, column widths, tool bar bands and a few
// view switches, one section per window or frame. A missing, damaged or
// absurd file gives the read defaults; nothing is reported.

#include <QRect>
#include <string>
#include <vector>

#include "common/IniFile.h"

class QTreeView;

namespace qor::ui {

class TCoolBar;

class TLayout {
public:
    // A file larger than this is not read at all: no layout is that big.
    static constexpr int64_t kMaxFileBytes = 1 << 20;

    // Reads the file (when there is one worth reading).
    // With read false the layout starts empty: saving writes only what the
    // parts write now, so a section nobody writes any more disappears.
    explicit TLayout(std::string fileName, bool read = true);
    // Whether the file was there and read.
    bool loaded() const { return loaded_; }

    void setSection(const std::string& name) { section_ = name; }
    void writeBool(const std::string& key, bool value);
    void writeInteger(const std::string& key, int value);
    bool readBool(const std::string& key, bool def) const;
    // The default when missing, unreadable or outside [min, max].
    int readInteger(const std::string& key, int def, int min = -1000000, int max = 1000000) const;

    void saveColumns(const std::string& listName, const QTreeView& list);
    // A column whose key is missing keeps its width.
    void loadColumns(const std::string& listName, QTreeView& list) const;
    void saveCoolBar(const TCoolBar& bar);
    void loadCoolBar(TCoolBar& bar) const;
    // Left, Top, Right, Bottom of the outer edges.
    void saveWindowRect(const QRect& frame);
    // The stored rectangle when it is usable on a screen of that size.
    bool loadWindowRect(QRect& out, const QSize& screen) const;
    static bool usableRect(int left, int top, int right, int bottom, const QSize& screen);

    // Writes the file (atomically); false when it could not be written.
    bool save() const;

private:
    std::string fileName_;
    std::string section_;
    IniFile ini_;
    bool loaded_ = false;
};

}  // namespace qor::ui
