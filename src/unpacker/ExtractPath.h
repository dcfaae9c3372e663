#pragma once
// Member names come from the archive and are outside input: these checks
// decide whether a member may be written below the destination folder.

#include <string>
#include <string_view>
#include <vector>

namespace qor {

// A member name split into the folders and the name below the destination
// ("." and empty pieces dropped), or why it is refused.
struct TMemberPath {
    std::vector<std::string> components;
    std::string refusal;  // empty when the name is usable

    bool ok() const { return refusal.empty(); }
    std::string relative() const;  // components joined with '/'
};

// Refuses empty and absolute names, ".." pieces and pieces longer than a
// file name may be.
TMemberPath checkMemberName(std::string_view name);

// Why a link member must not be created, or empty. kind is the header's
// RedirType; target the link's target as stored. Symbolic links must stay
// below the destination when read from the link's own folder; hard links
// and file copies name another member.
std::string checkLinkTarget(unsigned kind, const TMemberPath& link, std::string_view target);

// Creates the first `count` folders of `path` below dest that are missing.
// An existing piece that is not a folder, a symbolic link included, stops
// it; destReal (realpath of dest) tells links that lead outside. Answers
// why not, or empty.
std::string prepareFolders(const std::string& dest, const std::string& destReal, const TMemberPath& path,
                           size_t count);

// True when `path` resolves to destReal or a place below it.
bool resolvesInside(const std::string& path, const std::string& destReal);

// A free, unpredictable name beside finalPath that cannot be mistaken for
// it, for the library to create the file under. No file is left there:
// ext4 writes back at close any file that was truncated to empty, so a file
// made here and opened by the library with O_TRUNC would cost the disk a
// second pass. Throws EFileError when the folder takes no new file.
std::string freeTempName(const std::string& finalPath);

// The read-only attribute maps to the owner's write bit. Touches regular
// files only and never follows a symbolic link; false when nothing changed.
bool setReadOnlyAttribute(const std::string& path, bool readOnly);

}  // namespace qor
