#pragma once
// Articles for the extraction, fetch and post tests: text with uuencoded
// attachments as the program posts them, and yEnc pieces as posting
// programs write them.

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/Crc32.h"
#include "articles/UUEncode.h"
#include "articles/YEncEncode.h"
#include "support/TestSupport.h"

namespace qor::test {

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// "begin 664 name", the data lines, "`" and "end".
inline std::vector<std::string> uuLines(const std::string& name, const std::string& data) {
    TempDir dir;
    const std::string path = dir.file(name);
    writeFile(path, data);
    std::vector<std::string> lines;
    TUUencode uu;
    uu.fileName = path;
    uu.onLine = [&](TUUencode&, const std::string& line) { lines.push_back(line); };
    uu.encode();
    return lines;
}

using Attachment = std::pair<std::string, std::string>;  // name, bytes

// A stored article (LF line ends): headers, a blank line, the text, then
// every attachment uuencoded after a blank line.
inline std::string uuArticle(const std::string& subject, const std::string& messageId,
                             const std::vector<std::string>& text, const std::vector<Attachment>& attachments) {
    std::string a = "From: poster@example.invalid\nNewsgroups: alt.test\nSubject: " + subject + "\n";
    if (!messageId.empty()) a += "Message-ID: <" + messageId + ">\n";
    a += "\n";
    for (const std::string& line : text) a += line + "\n";
    for (const auto& [name, data] : attachments) {
        a += "\n";
        for (const std::string& line : uuLines(name, data)) a += line + "\n";
    }
    return a;
}

// A single-part yEnc article of the whole data.
inline std::string yencSingle(const std::string& name, const std::string& data) {
    YEncEncodeOptions o;
    o.crlf = false;
    return yencArticle(name, data.size(), 1, 1, 1, data, crc32(data.data(), data.size()), o);
}

// Names in a folder (and its subfolders, as "sub/name") that are working
// files: temporary names of atomic writes and of the decoder.
inline std::vector<std::string> workingFiles(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : listDir(dir)) {
        const std::string path = dir + "/" + name;
        if (name.find(".tmp-") != std::string::npos || name.rfind(".qor-", 0) == 0) found.push_back(name);
        for (const std::string& sub : listDir(path))
            if (sub.find(".tmp-") != std::string::npos || sub.rfind(".qor-", 0) == 0) found.push_back(name + "/" + sub);
    }
    return found;
}

}  // namespace qor::test
