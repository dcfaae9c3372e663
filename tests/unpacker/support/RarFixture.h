#pragma once
// Real RAR archives made at test time with the rar program, and the small
// surgery on them that rar refuses to do.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::test {

// Full path of rar, empty when it is not installed.
const std::string& rarProgram();

#define QOR_SKIP_WITHOUT_RAR() \
    if (::qor::test::rarProgram().empty()) GTEST_SKIP() << "the rar program is not installed"

// Value readTree gives a folder; makeTree makes one for a name ending in '/'.
inline const std::string kFolder = "<folder>";

// Files (name -> content) and folders (name ending in '/') below root.
void makeTree(const std::string& root, const std::map<std::string, std::string>& entries);
// Everything below root: files with their content, folders as kFolder,
// symbolic links as "-> target".
std::map<std::string, std::string> readTree(const std::string& root);

// rar a -r -ep1 -idq SWITCHES ARCHIVE SRC/ (the content of src, no base folder).
void makeRar(const std::string& archive, const std::string& srcDir, const std::vector<std::string>& switches = {});

// Deterministic bytes that do not compress.
std::string noiseBytes(size_t n, uint32_t seed);

// Replaces `from` by `to` (same length) inside the one RAR 5 block header
// that holds it and puts the right CRC on that header again.
void patchRar5Header(const std::string& archive, const std::string& from, const std::string& to);

// Inverts one byte in the middle of the first occurrence of marker.
void flipByteAt(const std::string& path, const std::string& marker);

// Names below root holding ".qorpak-" (temporary files left behind).
std::vector<std::string> leftoverTempFiles(const std::string& root);

}  // namespace qor::test
