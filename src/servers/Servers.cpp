/*
 * Keeps the list of configured server definitions, looked up by name without regard to letter
 * case, and writes and reads it as an INI file with one section per server. saveToFile and
 * loadFromFile use the same key names, and the load fallbacks match the values reset sets, so a
 * key left out on saving comes back unchanged. The login fields pass through scrambleLogin on
 * saving and unscrambleLogin on loading. checkServerName tests a new name before it is added,
 * since the name also names a folder on disk.
 */
#include "servers/Servers.h"

#include "common/FileTools.h"
#include "common/IniFile.h"
#include "common/StrTools.h"

namespace qor {

// These values are the fallbacks loadFromFile uses for keys missing from a section.
void TServerDef::reset() {
    Name.clear();
    Host.clear();
    Port = 119;
    UserName.clear();
    Password.clear();
    Secure = false;
    MaxConnections = 4;
    Timeout = 3;
    TimeoutRetries = 2;
    IsSearchServer = true;
    XPATsupported = true;
    AllowUntrusted = false;
    PinSHA256.clear();
    TimeoutOverrideMs = 0;
    RetryPauseOverrideMs = 0;
}

// Letter case is ignored, so "News" and "news" are one entry; -1 means no entry has the name.
int TServerDefs::indexOf(const std::string& name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (iequals(items_[i]->Name, name)) return static_cast<int>(i);
    return -1;
}

const TServerDef* TServerDefs::find(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

// A name already present, in any letter case, returns the existing entry unchanged, keeping its
// spelling; only an unknown name appends a new definition.
TServerDef& TServerDefs::add(const std::string& name) {
    const int i = indexOf(name);
    if (i >= 0) return *items_[static_cast<size_t>(i)];
    auto def = std::make_unique<TServerDef>();
    def->Name = name;
    items_.push_back(std::move(def));
    return *items_.back();
}

void TServerDefs::remove(const std::string& name) {
    const int i = indexOf(name);
    if (i >= 0) items_.erase(items_.begin() + i);
}

void TServerDefs::assign(const TServerDefs& other) {
    clear();
    for (const auto& d : other.items_) {
        TServerDef& mine = add(d->Name);
        mine.assign(*d);
    }
}

std::vector<std::string> TServerDefs::getNames() const {
    std::vector<std::string> names;
    for (const auto& d : items_) names.push_back(d->Name);
    return names;
}

namespace {

constexpr char kStartKeys[] = "KQMZRHXDWBTNJFVC";  // 16 printable start keys
// Any key leads to one of these 16 values; saving and loading agree on it.
constexpr uint8_t kNextKeys[16] = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x6B, 0xF4, 0x38,
                                   0xA5, 0x0D, 0x7C, 0xE2, 0x49, 0xB6, 0x1F, 0x84};
constexpr size_t kMinScrambledLength = 33;

uint8_t nextKey(uint8_t key) { return kNextKeys[(key ^ (key >> 4)) & 15]; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value that does not parse as an integer counts as absent and gives def; any non-zero number
// reads as true, so "2" gives true and "yes" gives def.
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

// Each byte of the text, padded with spaces to 33, is XORed with a rolling key and written as two
// hex digits, with the start letter appended last; a byte equal to the key is written unchanged
// rather than as zero. "bob" pads to 33 bytes and gives 66 digits plus the letter, 67 characters,
// as any value of up to 33 bytes does. The start letter is drawn at random, so saving one value
// twice can give different text.
std::string scrambleLogin(const std::string& text, Random& random) {
    std::string padded = text;
    if (padded.size() < kMinScrambledLength) padded.resize(kMinScrambledLength, ' ');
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

// The last character is the start key; the pairs before it are decoded with the same key sequence,
// and decoding stops at the first pair that is not hex. trim drops the padding spaces. Input
// shorter than three characters yields an empty string.
std::string unscrambleLogin(const std::string& value) {
    if (value.size() < 3) return "";
    uint8_t key = static_cast<uint8_t>(value.back());
    std::string out;
    for (size_t i = 0; i + 2 <= value.size() - 1; i += 2) {
        const int hi = hexValue(value[i]), lo = hexValue(value[i + 1]);
        if (hi < 0 || lo < 0) break;
        const uint8_t b = static_cast<uint8_t>(hi << 4 | lo);
        out += static_cast<char>(b == key ? b : b ^ key);
        key = nextKey(key);
    }
    return trim(out);
}

// The folder of path is created when needed, and the file is saved with mode 0600, readable and
// writable by its owner only. AllowUntrusted and PinSHA256 are written only when set, and loading
// falls back to false and empty for them.
void TServerDefs::saveToFile(const std::string& path, Random& random) const {
    IniFile ini;
    for (const auto& d : items_) {
        const std::string& s = d->Name;
        ini.set(s, "Host", d->Host);
        ini.set(s, "Port", std::to_string(d->Port));
        ini.set(s, "L1", scrambleLogin(d->UserName, random));
        ini.set(s, "L2", scrambleLogin(d->Password, random));
        ini.set(s, "Secure", d->Secure ? "1" : "0");
        ini.set(s, "MaxConnections", std::to_string(d->MaxConnections));
        ini.set(s, "Timeout", std::to_string(d->Timeout));
        ini.set(s, "TimeoutRetries", std::to_string(d->TimeoutRetries));
        ini.set(s, "IsSearchServer", d->IsSearchServer ? "1" : "0");
        ini.set(s, "XPATsupported", d->XPATsupported ? "1" : "0");
        if (d->AllowUntrusted) ini.set(s, "AllowUntrusted", "1");
        if (!d->PinSHA256.empty()) ini.set(s, "PinSHA256", d->PinSHA256);
    }
    const std::string dir = extractFileDir(path);
    if (!dir.empty()) ensureDir(dir);
    ini.save(path, 0600);
}

// Clearing first makes the list hold exactly what the file holds. Sections whose names differ only
// in case fold into one definition through add, with the later section's values overwriting.
void TServerDefs::loadFromFile(const std::string& path) {
    clear();
    IniFile ini;
    ini.load(path);
    for (const IniFile::Section& sec : ini.sections()) {
        TServerDef& d = add(sec.name);
        const std::string& s = sec.name;
        d.Host = ini.value(s, "Host");
        d.Port = intValue(ini, s, "Port", 119);
        d.UserName = unscrambleLogin(ini.value(s, "L1"));
        d.Password = unscrambleLogin(ini.value(s, "L2"));
        d.Secure = boolValue(ini, s, "Secure", false);
        d.MaxConnections = intValue(ini, s, "MaxConnections", 4);
        d.Timeout = intValue(ini, s, "Timeout", 3);
        d.TimeoutRetries = intValue(ini, s, "TimeoutRetries", 2);
        d.IsSearchServer = boolValue(ini, s, "IsSearchServer", true);
        d.XPATsupported = boolValue(ini, s, "XPATsupported", true);
        d.AllowUntrusted = boolValue(ini, s, "AllowUntrusted", false);
        d.PinSHA256 = ini.value(s, "PinSHA256");
    }
}

// An empty result means the name is acceptable; any other result is the message to show. "." and
// ".." get the special-character message, since they cannot serve as folder names.
std::string checkServerName(const std::string& name, const TServerDefs& existing) {
    if (name.empty()) return "Field is required";
    const bool dotsOnly = name == "." || name == "..";
    for (char c : name)
        if (isInvalidFileNameChar(c) || dotsOnly)
            return "Please do not enter special characters like < > : \" / \\ | * ? or similar in the name "
                   "field. This name also will be used as a subdirectory name onto your hard disk.";
    if (existing.indexOf(name) >= 0) return "Server name already exists";
    return "";
}

}  // namespace qor
