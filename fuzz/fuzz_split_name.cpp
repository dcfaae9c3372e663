// Piece names of split files: any name, any width, never a list beyond
// the bound.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "articles/SplitFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    qor::TSplitFileSet set;
    set.baseName = "movie.mkv";
    set.width = 1 + data[0] % 12;
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    set.offerPiece("/x/" + name, 1);
    set.offerPiece("/x/movie.mkv." + name, 1);
    if (static_cast<int64_t>(set.pieces.size()) > qor::TSplitFileSet::kMaxPieces) std::abort();
    if (!set.pieces.empty()) (void)set.infoLines();
    return 0;
}
