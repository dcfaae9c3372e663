/*
 * Keeps the list of server definitions, looked up by name with letter case ignored, and reads and
 * writes it as an INI file with one section per server. Logins are scrambled into hex on saving
 * and restored on loading. The name and field checks used by the editors are here too, and loading
 * applies the name check so that a section it refuses is skipped and reported, not kept. A load
 * clears the list first and reports each damaged section while keeping the sections it could read.
 */
#include "servers/ServerDefs.h"

#include "common/FileTools.h"
#include "common/IniFile.h"
#include "common/StrTools.h"
#include "transport/SocketConnection.h"

namespace qor {

// Gives the same values loadFromFile falls back to when a key is missing, and turns both override
// fields off.
void TServerDef::reset() {
    name.clear();
    host.clear();
    port = 119;
    userName.clear();
    password.clear();
    secure = false;
    maxConnections = 4;
    timeout = 3;
    timeoutRetries = 2;
    isSearchServer = true;
    xpatSupported = true;
    allowUntrusted = false;
    pinSHA256.clear();
    compress = true;
    pipelineDepth = kDefaultPipelineDepth;
    timeoutOverrideMs = 0;
    retryPauseOverrideMs = 0;
}

// A linear search; the index stays valid only until the next add or remove.
int TServerDefs::indexOf(const std::string& name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (iequals(items_[i]->name, name)) return static_cast<int>(i);
    return -1;
}

const TServerDef* TServerDefs::find(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

// An existing definition comes back unchanged, not reset, so loading two sections that match this
// way would fill the same definition.
TServerDef& TServerDefs::add(const std::string& name) {
    const int i = indexOf(name);
    if (i >= 0) return *items_[static_cast<size_t>(i)];
    auto def = std::make_unique<TServerDef>();
    def->name = name;
    items_.push_back(std::move(def));
    return *items_.back();
}

void TServerDefs::remove(const std::string& name) {
    const int i = indexOf(name);
    if (i >= 0) items_.erase(items_.begin() + i);
}

// Each definition is copied whole by TServerDef::assign, the name and the unstored overrides
// included.
void TServerDefs::assign(const TServerDefs& other) {
    clear();
    for (const auto& d : other.items_) {
        TServerDef& mine = add(d->name);
        mine.assign(*d);
    }
}

std::vector<std::string> TServerDefs::getNames() const {
    std::vector<std::string> names;
    for (const auto& d : items_) names.push_back(d->name);
    return names;
}

namespace {

// The start key is one of these letters, and it is written as the last character of a scrambled
// value so that reading needs no other state.
constexpr char kStartKeys[] = "KQMZRHXDWBTNJFVC";  // 16 printable start keys
// Any key leads to one of these 16 values; saving and loading agree on it.
constexpr uint8_t kNextKeys[16] = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x6B, 0xF4, 0x38,
                                   0xA5, 0x0D, 0x7C, 0xE2, 0x49, 0xB6, 0x1F, 0x84};
// The padding makes short logins, an empty one included, look as long as others: 33 bytes give 66
// hex digits plus the start key, 67 characters.
constexpr size_t kMinScrambledLength = 33;
// Ends every scrambled login and fills it up to the minimum length. No login
// holds one, so the reader strips exactly these and keeps blanks; readers
// that trim see the text they always did. A NUL cannot serve: the scrambling
// writes it like the key byte itself, and it would read back as that byte.
constexpr char kLoginEnd = '\n';

// Folds the high nibble into the low one and uses the result to index the table, so the next key
// depends on both halves of the current one.
uint8_t nextKey(uint8_t key) { return kNextKeys[(key ^ (key >> 4)) & 15]; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Any whole number other than 0 reads as true; text that is not a number gives the default, like a
// missing key.
bool boolValue(const IniFile& ini, const std::string& section, const char* key, bool def) {
    auto v = ini.get(section, key);
    if (!v) return def;
    auto n = parseInt32(*v);
    return n ? *n != 0 : def;
}

int32_t intValue(const IniFile& ini, const std::string& section, const char* key, int32_t def) {
    auto v = ini.get(section, key);
    return v ? parseInt32Or(*v, def) : def;
}

}  // namespace

// A byte equal to the current key is written unchanged rather than XORed. For "ab" the padded text
// is "ab" and 31 line ends, giving 67 characters. Each save picks a fresh start key, so the same
// login is stored differently each time.
std::string scrambleLogin(const std::string& text, Random& random) {
    std::string padded = text + kLoginEnd;
    if (padded.size() < kMinScrambledLength) padded.resize(kMinScrambledLength, kLoginEnd);
    const char start = kStartKeys[random.below(16)];
    uint8_t key = static_cast<uint8_t>(start);
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(padded.size() * 2 + 1);
    for (char ch : padded) {
        const uint8_t c = static_cast<uint8_t>(ch);
        const uint8_t b = c == key ? c : static_cast<uint8_t>(c ^ key);
        out += hex[b >> 4];
        out += hex[b & 15];
        key = nextKey(key);
    }
    out += start;
    return out;
}

std::string unscrambleLogin(const std::string& value) {
    // Shorter than one hex pair plus the key, such as a missing key's empty value, gives an empty
    // login.
    if (value.size() < 3) return "";
    uint8_t key = static_cast<uint8_t>(value.back());
    std::string out;
    // Pairs are read only up to the last character, the start key; the first pair that is not hex
    // ends the decoding.
    for (size_t i = 0; i + 2 <= value.size() - 1; i += 2) {
        const int hi = hexValue(value[i]), lo = hexValue(value[i + 1]);
        if (hi < 0 || lo < 0) break;
        const uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
        out += static_cast<char>(b == key ? b : b ^ key);
        key = nextKey(key);
    }
    // Only values without a trailing line end go through trim; every line end at the end is
    // stripped, which works because a login cannot hold one.
    if (out.empty() || out.back() != kLoginEnd) return trim(out);  // written padded with blanks
    while (!out.empty() && out.back() == kLoginEnd) out.pop_back();
    return out;
}

// AllowUntrusted and PinSHA256 are written only when set, so a file without them reads as before;
// the override fields are never written.
void TServerDefs::saveToFile(const std::string& path, Random& random) const {
    IniFile ini;
    for (const auto& d : items_) {
        const std::string& s = d->name;
        ini.set(s, "Host", d->host);
        ini.set(s, "Port", std::to_string(d->port));
        ini.set(s, "L1", scrambleLogin(d->userName, random));
        ini.set(s, "L2", scrambleLogin(d->password, random));
        ini.set(s, "Secure", d->secure ? "1" : "0");
        ini.set(s, "MaxConnections", std::to_string(d->maxConnections));
        ini.set(s, "Timeout", std::to_string(d->timeout));
        ini.set(s, "TimeoutRetries", std::to_string(d->timeoutRetries));
        ini.set(s, "IsSearchServer", d->isSearchServer ? "1" : "0");
        ini.set(s, "XPATsupported", d->xpatSupported ? "1" : "0");
        if (d->allowUntrusted) ini.set(s, "AllowUntrusted", "1");
        if (!d->pinSHA256.empty()) ini.set(s, "PinSHA256", d->pinSHA256);
        ini.set(s, "Compress", d->compress ? "1" : "0");
        ini.set(s, "Pipelining", std::to_string(d->pipelineDepth));
    }
    const std::string dir = extractFileDir(path);
    if (!dir.empty()) ensureDir(dir);
    ini.save(path, 0600);
}

LoadResult TServerDefs::loadFromFile(const std::string& path) {
    clear();
    IniFile ini;
    std::vector<std::string> problems;
    // Only a missing file ends the load at once, with that result; a file that read with problems
    // still gives its sections, and the problems join the ones found below.
    if (const LoadResult read = ini.loadReporting(path, problems); read.status == LoadStatus::Missing) return read;
    for (const IniFile::Section& sec : ini.sections()) {
        const std::string& s = sec.name;
        // A name the rules refuse would not come back the same from the
        // file, nor name its folder; a server without a host is no server.
        if (const std::string why = checkServerNameText(s); !why.empty()) {
            problems.push_back("server \"" + replaceControlChars(s) + "\": " + why);
            continue;
        }
        // The value is read untrimmed below; only the check ignores blanks at its ends.
        if (trimView(ini.value(s, "Host")).empty()) {
            problems.push_back("server \"" + s + "\" has no Host");
            continue;
        }
        TServerDef& d = add(s);
        d.host = ini.value(s, "Host");
        d.port = intValue(ini, s, "Port", 119);
        d.userName = unscrambleLogin(ini.value(s, "L1"));
        d.password = unscrambleLogin(ini.value(s, "L2"));
        // They go to the server as command lines.
        if (hasLineBreakOrNul(d.userName) || hasLineBreakOrNul(d.password)) {
            problems.push_back("server \"" + s + "\" has a login that cannot be read");
            d.userName.clear();
            d.password.clear();
        }
        d.secure = boolValue(ini, s, "Secure", false);
        d.maxConnections = intValue(ini, s, "MaxConnections", 4);
        d.timeout = intValue(ini, s, "Timeout", 3);
        d.timeoutRetries = intValue(ini, s, "TimeoutRetries", 2);
        d.isSearchServer = boolValue(ini, s, "IsSearchServer", true);
        d.xpatSupported = boolValue(ini, s, "XPATsupported", true);
        d.allowUntrusted = boolValue(ini, s, "AllowUntrusted", false);
        d.pinSHA256 = ini.value(s, "PinSHA256");
        d.compress = boolValue(ini, s, "Compress", true);
        // A depth outside 1 to kMaxPipelineDepth falls back to the default instead of counting as
        // a problem.
        d.pipelineDepth = intValue(ini, s, "Pipelining", TServerDef::kDefaultPipelineDepth);
        if (d.pipelineDepth < 1 || d.pipelineDepth > TServerDef::kMaxPipelineDepth)
            d.pipelineDepth = TServerDef::kDefaultPipelineDepth;
    }
    // With no problem the default result stands for a clean load.
    if (problems.empty()) return {};
    return damagedFileResult(path, problems, "The servers that could be read are used");
}

std::string checkServerNameText(const std::string& name) {
    if (name.empty()) return "Field is required";
    // "." and ".." get the special-character message from inside the loop, which always runs once
    // because the name is not empty.
    const bool dotsOnly = name == "." || name == "..";
    for (char c : name)
        if (isInvalidFileNameChar(c) || dotsOnly)
            return "Please do not enter special characters like < > : \" / \\ | * ? or similar in the name "
                   "field. This name also will be used as a subdirectory name onto your hard disk.";
    // "[name]" in servers.dat ends at the first ']' and loses blanks at its ends.
    if (name.find(']') != std::string::npos) return "A server name cannot hold \"]\"";
    // The checks return in a fixed order, so a name with several faults reports only the first:
    // characters, then "]", then blanks, then length.
    if (name.front() == ' ' || name.back() == ' ') return "A server name cannot begin or end with a blank";
    if (name.size() > kMaxFileNameBytes)
        return "A server name can be at most " + std::to_string(kMaxFileNameBytes) +
               " bytes long: it also names a folder";
    return "";
}

std::string checkServerName(const std::string& name, const TServerDefs& existing) {
    if (std::string why = checkServerNameText(name); !why.empty()) return why;
    if (existing.indexOf(name) >= 0) return "Server name already exists";
    return "";
}

namespace {

// Returns the first failing check in the order written, with the field it belongs to; an
// out-of-range pipelining depth is shown at the Connections field.
TServerProblem fieldProblem(const TServerDef& d) {
    using F = TServerField;
    if (trimView(d.host).empty()) return {F::Host, "The host is required"};
    if (hasLineBreakOrNul(d.host) || d.host.find_first_of(" \t") != std::string::npos)
        return {F::Host, "Bad host name: " + replaceControlChars(d.host)};
    if (d.port < 1 || d.port > 65535) return {F::Port, "The port must be a whole number from 1 to 65535"};
    // Both go to the server as command lines.
    if (hasLineBreakOrNul(d.userName)) return {F::UserName, "A user name cannot hold a line break or a NUL character"};
    if (hasLineBreakOrNul(d.password)) return {F::Password, "A password cannot hold a line break or a NUL character"};
    if (d.maxConnections < 1 || d.maxConnections > 100)
        return {F::Connections, "Connections must be a whole number from 1 to 100"};
    if (d.pipelineDepth < 1 || d.pipelineDepth > TServerDef::kMaxPipelineDepth)
        return {F::Connections, "Pipelining must be a whole number from 1 to " +
                                    std::to_string(TServerDef::kMaxPipelineDepth) + " (1: off)"};
    if (d.timeout < 1 || d.timeout > 5) return {F::Timeout, "The time limit must be from 1 to 5 minutes"};
    if (d.timeoutRetries < 0 || d.timeoutRetries > 5) return {F::Retries, "Retries must be a whole number from 0 to 5"};
    if (d.allowUntrusted && !d.pinSHA256.empty())
        return {F::Trust, "Accept any certificate or pin one certificate, not both"};
    // The digest only tells whether the fingerprint parses; its bytes are not kept.
    unsigned char digest[32];
    if (!d.pinSHA256.empty() && !parseSha256Fingerprint(d.pinSHA256, digest))
        return {F::Trust, "A pinned certificate needs its SHA-256 fingerprint (64 hex digits)"};
    // Runs after both trust checks above, so it speaks only about a single trust setting that is
    // used without TLS.
    if ((d.allowUntrusted || !d.pinSHA256.empty()) && !d.secure)
        return {F::Trust, "Accepting any certificate or pinning one only makes sense with TLS"};
    return {};
}

}  // namespace

// Drops the field; the message is empty when the definition passes every check.
std::string checkServerFields(const TServerDef& d) { return fieldProblem(d).message; }

TServerProblem findServerProblem(const TServerDef& def, const TServerDefs& existing, bool adding) {
    // Existing names matter only when adding, so an edited definition is not refused for matching
    // its own entry.
    if (adding)
        if (std::string why = checkServerName(def.name, existing); !why.empty()) return {TServerField::Name, why};
    // Comes before fieldProblem's own host check so that an empty host reads like an empty name.
    if (trimView(def.host).empty()) return {TServerField::Host, "Field is required"};
    return fieldProblem(def);
}

}  // namespace qor
