#pragma once
// Numbered split files ("name.001", "name.002", ...) joined back into one
// file. Piece numbers come from file names, so they are checked against a
// bound before the list grows to them; a missing piece stops the join with
// its name unless the caller asks for zero bytes in its place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Clock.h"

namespace qor {

struct TSplitPiece {
    std::string path;  // empty: missing
    int64_t size = 0;
    bool present() const { return !path.empty(); }
};

class TSplitFileSet {
public:
    static constexpr int64_t kMaxPieces = 100000;

    std::string folder;
    std::string baseName;  // the output name: the chosen name without its number
    int width = 3;         // digits of the numbers
    std::vector<TSplitPiece> pieces;  // entry i is piece i + 1
    std::vector<std::string> refused;  // names whose number is out of bounds

    // Takes the set of the given file: its folder is searched for siblings.
    void prepare(const std::string& path);
    // Accepts path as piece n when its name is baseName "." and width
    // digits reading as 1..kMaxPieces; a second piece n replaces the first.
    bool offerPiece(const std::string& path, int64_t size);

    int missingCount() const;
    bool sizesDiffer() const;  // a piece before the last differs from the first present one
    bool lastFull() const;     // the last piece has the first present one's size
    int64_t totalSize() const;
    // "Missing files: N", "Last part has same size - there are probably
    // parts missing", "Parts have different sizes", as they apply.
    std::vector<std::string> infoLines() const;
    std::string pieceName(size_t index) const;  // baseName.NNN of entry index

    // Writes the pieces one after the other into dest, which must not exist
    // (nothing is left behind on failure). A missing piece raises an error
    // naming it, unless expandMissing fills it (and short pieces) with zero
    // bytes up to the largest piece's size. progress: piece name, its
    // index, percentage of that piece.
    void join(const std::string& dest, bool expandMissing,
              const std::function<void(const std::string&, size_t, int)>& progress = {},
              const CancelSignal* cancel = nullptr) const;
    // Deletes every present piece (after a successful join).
    void deletePieces() const;
};

}  // namespace qor
