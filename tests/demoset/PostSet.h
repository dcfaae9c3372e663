#pragma once
// Posted file sets for the tests, the download bench and the demo: files
// cut into yEnc articles as posting programs write them (one article per
// piece, "name" yEnc (p/t) subjects, message-ids of their own), and the
// NZB file that lists them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor::postset {

// One file to post: its bytes in memory, a file on disk, or size bytes of
// a seeded stream (any piece of which can be made without the rest).
struct PostFile {
    std::string name;
    std::string data;
    std::string path;
    int64_t size = -1;
    uint64_t seed = 0;

    int64_t length() const;
    // Bytes [offset, offset + count) of the file.
    std::string read(int64_t offset, int64_t count) const;
};

// Every entry of folder, by name in byte order, posted from disk.
std::vector<PostFile> filesIn(const std::string& folder);

// The bytes of a seeded stream, as PostFile makes them.
std::string seededBytes(uint64_t seed, int64_t offset, int64_t count);

struct PostOptions {
    std::vector<std::string> groups{"alt.binaries.test"};
    std::string poster = "Demo Poster <poster@example.invalid>";
    std::string subjectPrefix;           // put before "name" yEnc (p/t)
    int64_t articleBytes = 768000;       // file bytes per article
    int lineLength = 128;
    std::string idDomain = "example.invalid";
    std::string idTag = "set";           // makes the message-ids of one set its own
    int64_t date = 1700000000;           // seconds since 1970
};

struct Article {
    std::string fileName;
    int part = 0;
    int total = 0;
    std::string messageId;  // without brackets
    std::string text;       // headers, blank line, body; LF line ends
};

struct FileEntry {
    std::string name;
    std::string subject;
    int64_t size = 0;
    uint32_t crc = 0;
    std::vector<Article> segments;  // text left empty: ids and sizes for the NZB
};

// Cuts every file into articles and hands each to sink in posting order;
// answers what an NZB needs to know.
std::vector<FileEntry> postFiles(const std::vector<PostFile>& files, const PostOptions& options,
                                 const std::function<void(const Article&)>& sink);

// The NZB file of a posted set.
std::string nzbText(const std::vector<FileEntry>& files, const PostOptions& options);

// XML text with &, <, > and " escaped.
std::string xmlEscape(const std::string& text);

}  // namespace qor::postset
