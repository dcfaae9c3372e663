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

// Where a member goes below dest, or why it must not be written: a usable
// name, room for a temporary name beside it within maxPathBytes, its parent
// folders made. The same steps whichever way the member's data comes.
struct TMemberTarget {
    TMemberPath path;
    std::string finalPath;
    std::string refusal;  // empty when the member may go on
};
TMemberTarget memberTarget(const std::string& dest, const std::string& destReal, std::string_view name,
                           size_t maxPathBytes);

// Why a folder member cannot be at finalPath, or empty.
std::string folderInTheWay(const std::string& finalPath);

// What is at a file member's finalPath: nothing (empty answer), a regular
// file of the member's size that may be this member from an earlier run
// (empty answer, present true: the verified data is compared with it,
// never written over), or something else in the way (the refusal).
// size < 0: unknown, or the member is a link; anything there is in the way.
std::string fileInTheWay(const std::string& finalPath, int64_t size, bool& present);

// The last step of a file member whose data is verified under temp: renamed
// to finalPath, or found to be the file already there. Extracted and Present
// leave nothing at temp to clean up but a verified copy the caller removes.
enum class TMemberEnd { Extracted, Present, Refused };
TMemberEnd finishMember(const std::string& temp, const std::string& finalPath, bool present, std::string& refusal);

// A member's data under its temporary name, removed on every way out but
// the one that keeps it (release()).
class TTempFile {
public:
    explicit TTempFile(std::string path) : path_(std::move(path)) {}
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// The read-only attribute maps to the owner's write bit. Touches regular
// files only and never follows a symbolic link; false when nothing changed.
bool setReadOnlyAttribute(const std::string& path, bool readOnly);

}  // namespace qor
