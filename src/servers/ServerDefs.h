#pragma once
// Server definitions and "servers.dat".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/FileTools.h"

namespace qor {

struct TServerDef {
    TServerDef() { reset(); }
    void reset();
    void assign(const TServerDef& other) { *this = other; }

    std::string name;  // unique, letter case ignored; also a folder name
    std::string host;
    int32_t port;
    std::string userName;  // empty: no login
    std::string password;
    bool secure;
    int32_t maxConnections;
    int32_t timeout;  // minutes
    int32_t timeoutRetries;
    bool isSearchServer;
    bool xpatSupported;
    // TLS trust beyond the system store. Stored as extra keys that older
    // readers ignore.
    bool allowUntrusted;    // accept any certificate (logged as a warning)
    std::string pinSHA256;  // accept exactly this certificate (hex SHA-256)
    // Header requests ask for COMPRESS DEFLATE where the server offers it.
    // On when the key is missing.
    bool compress;
    // ARTICLE commands a connection may have sent and not yet seen answered
    // (1: each waits for the reply before it). Stored as an extra key;
    // kDefaultPipelineDepth when it is missing.
    static constexpr int32_t kDefaultPipelineDepth = 2;
    static constexpr int32_t kMaxPipelineDepth = 16;
    int32_t pipelineDepth;

    // Not stored: when above 0 it replaces Timeout (tests and benches need
    // waits shorter than a minute).
    int32_t timeoutOverrideMs = 0;
    // Not stored: when above 0 every pause before a retry is this long
    // instead of growing from 10 s (tests).
    int32_t retryPauseOverrideMs = 0;

    int64_t timeoutMillis() const { return timeoutOverrideMs > 0 ? timeoutOverrideMs : int64_t(timeout) * 60000; }
};

class TServerDefs {
public:
    size_t count() const { return items_.size(); }
    TServerDef& item(size_t i) { return *items_.at(i); }
    const TServerDef& item(size_t i) const { return *items_.at(i); }
    int indexOf(const std::string& name) const;
    const TServerDef* find(const std::string& name) const;
    // The definition with that name, or a new one with reset values.
    TServerDef& add(const std::string& name);
    void remove(const std::string& name);
    void clear() { items_.clear(); }
    void assign(const TServerDefs& other);
    std::vector<std::string> getNames() const;

    // Atomic, private to the user (0600). Throws on failure.
    void saveToFile(const std::string& path, Random& random = systemRandom()) const;
    // A missing file gives an empty list; a bad value its key's default.
    // A damaged file (a line it cannot hold, a section without "Host" or
    // with a name the name rules refuse, a name twice) gives what could be
    // read, status Unreadable with the problems, and a "<path>.bad" copy:
    // saving over it would lose the definitions that were not read.
    LoadResult loadFromFile(const std::string& path);

private:
    std::vector<std::unique_ptr<TServerDef>> items_;
};

// Keeps login data in "servers.dat" from being readable at a glance. Not a
// cipher: the file's protection is its 0600 mode. The text comes back
// exactly; values written by older versions (blank padding) read trimmed.
std::string scrambleLogin(const std::string& text, Random& random);
std::string unscrambleLogin(const std::string& value);

// The rules every server name follows, empty when it is acceptable: it
// names a folder and a section of "servers.dat", and must come back the
// same from both.
std::string checkServerNameText(const std::string& name);
// The editor's checks on a new name: the rules above, not taken yet.
std::string checkServerName(const std::string& name, const TServerDefs& existing);
// The editors' checks on the other fields of a definition (qor-cli server
// add and edit, the desktop editor): the first problem, empty when the
// definition can be stored and used.
std::string checkServerFields(const TServerDef& def);

// The field a problem belongs to, so an editor can put the focus there.
enum class TServerField { None, Name, Host, Port, UserName, Password, Connections, Timeout, Retries, Trust };

struct TServerProblem {
    TServerField field = TServerField::None;
    std::string message;  // empty: none
    explicit operator bool() const { return !message.empty(); }
};

// Everything an editor checks before it stores a definition: the name when
// it is a new one (adding), then the fields. An empty host reads "Field is
// required" here, as an empty name does: the editor shows it at the field.
TServerProblem findServerProblem(const TServerDef& def, const TServerDefs& existing, bool adding);

}  // namespace qor
