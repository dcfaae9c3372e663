#pragma once
// Recovery volumes by name: "NAME.volFIRST+COUNT.par2" holds COUNT
// recovery blocks. A download fetches only the volumes a repair needs.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qor {

struct TPar2VolumeName {
    uint64_t first = 0;
    uint64_t blocks = 0;
};

// The block figures of a volume's file name (letter case ignored); none
// for any other name.
std::optional<TPar2VolumeName> parsePar2VolumeName(std::string_view fileName);

// Which of the volumes (their block counts) to fetch for need blocks: the
// fewest blocks that cover the need, then the fewest volumes. Empty when
// need is 0; none when all of them together fall short.
std::optional<std::vector<size_t>> chooseRecoveryVolumes(const std::vector<uint64_t>& blocks, uint64_t need);

}  // namespace qor
