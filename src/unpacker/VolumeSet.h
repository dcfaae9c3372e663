#pragma once
// The volumes of a RAR set as Qorpak sees them: the set's base name and its
// first volume, from the names of the files beside a given volume.

#include <string>
#include <string_view>

namespace qor {

// The file name without folder and volume extension(s): "a" for
// a.part03.rar, a.rar and a.r07; a name of neither style loses its
// extension only.
std::string volumeSetBaseName(std::string_view path);

// The first volume of the set `path` belongs to: the existing volume with
// the lowest number (a.part1.rar style from 1; a.rar, else a.r00 style
// from 0). The path itself when no other volume is found or the name is of
// neither style. Looks at one folder listing, however wide the numbers are.
std::string findFirstVolume(const std::string& path);

// The password a poster put into the file name as "{{password}}" (the
// last such pair in the name without its folder), empty when there is none.
std::string passwordFromFileName(std::string_view path);

}  // namespace qor
