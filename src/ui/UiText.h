#pragma once
// Texts between the engine (bytes, UTF-8 or CP1252) and the screen.

#include <QString>
#include <string>
#include <string_view>

#include "common/StrTools.h"

namespace qor::ui {

// Engine text for the screen: control characters (the part marker among
// them) become blanks, bytes that are not UTF-8 are read as CP1252.
inline QString screenText(std::string_view s) {
    return QString::fromStdString(toDisplayText(replaceControlChars(s)));
}

inline std::string engineText(const QString& s) { return s.toStdString(); }

// The number format of the user's locale, for every count and size the
// engine formats; set once at start, before any thread starts.
void applyLocaleNumberFormat();

}  // namespace qor::ui
