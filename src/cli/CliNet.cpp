/*
 * Turns a network command's server argument and options into a server definition and a connected
 * NNTP client. A target containing "://" is parsed as an nntp or nntps URL, with the password
 * taken from readPassword; any other target is looked up in servers.dat. serverFromArgs then lays
 * --insecure, --pin, --timeout and the QOR_RETRY_PAUSE_MS test setting over either one.
 * connectFromArgs copies that definition into the connection, connects, and repeats the log's TLS
 * warnings on stderr.
 */
#include "cli/CliNet.h"

#include <cstdlib>
#include <ostream>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"

#include <algorithm>
#include <climits>

namespace qor::cli {

// Kept in step with kNetUsage below, which documents each of these options and flags.
const std::vector<std::string> kNetValueOptions = {"--password-file", "--pin", "--ca-file", "--timeout"};
const std::vector<std::string> kNetFlags = {"--insecure", "--log"};
const char* const kNetUsage =
    "SERVER is a server of servers.dat (see \"qor-cli server\") or a URL:\n"
    "nntp://[USER@]HOST[:PORT] (port 119) or nntps://... (TLS from the first\n"
    "byte, port 563); an IPv6 address goes in brackets.\n"
    "\n"
    "  --password-file F  the password is the first line of F; without it the\n"
    "                     environment variable QOR_PASSWORD is used. A password\n"
    "                     is never taken from the command line.\n"
    "  --ca-file PEM      trust these certificates besides the system's\n"
    "  --pin SHA256       accept only the server certificate with this SHA-256\n"
    "                     fingerprint (hex, colons allowed), even if self-signed\n"
    "  --insecure         do not verify the server certificate (warned about)\n"
    "  --timeout SECONDS  limit for every wait (default 60)\n"
    "  --log              print the connection log to stderr at the end\n"
    "\n"
    "Exit codes: 0 success, 1 failure (the server's reply is printed), 2 usage.\n";

namespace {

// Value of one hex digit of either case, or -1, which percentDecode takes as "not an escape".
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes in the user part of a URL. A '%' without two hex digits after it is kept as
// written, so "a%40b" gives "a@b" while "a%zz" stays "a%zz".
std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Only the first line of the file counts, so a trailing newline is not part of the password, and
// an empty file gives an empty password. Without --password-file, an unset QOR_PASSWORD also gives
// an empty string rather than an error.
std::string readPassword(const Args& args) {
    if (const auto file = args.value("--password-file")) {
        std::string text;
        const LoadResult r = readWholeFile(*file, text);
        if (!r.ok())
            throw EQorError("Cannot read the password file " + *file +
                            (r.status == LoadStatus::Missing ? ": it does not exist" : ": " + r.message));
        const auto lines = splitLines(text);
        const std::string password = lines.empty() ? std::string() : lines[0];
        // It goes to the server as a command line.
        if (password.find('\0') != std::string::npos)
            throw EQorError("The password in " + *file + " holds a NUL character");
        return password;
    }
    const char* env = std::getenv("QOR_PASSWORD");
    return env ? env : "";
}

void applyTestEnvironment(TServerDef& def) {
    // A value that is not a number or lies outside 1..600000 is ignored without a message, leaving
    // the definition's own pause.
    if (const char* pause = std::getenv("QOR_RETRY_PAUSE_MS")) {
        const auto ms = parseInt32(pause);
        if (ms && *ms >= 1 && *ms <= 600000) def.retryPauseOverrideMs = *ms;
    }
}

bool isServerUrl(const std::string& target) { return target.find("://") != std::string::npos; }

ServerUrl parseServerUrl(const std::string& url) {
    ServerUrl u;
    std::string_view rest = url;
    if (istartsWith(rest, "nntps://")) {
        u.tls = true;
        u.port = 563;
        rest.remove_prefix(8);
    } else if (istartsWith(rest, "nntp://")) {
        rest.remove_prefix(7);
    } else {
        throw UsageError("The server URL must start with nntp:// or nntps://: " + url);
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) throw UsageError("The server URL has a path: " + url);
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        // A colon in the user part would be user:password.
        if (user.find(':') != std::string_view::npos)
            throw UsageError("Put the password in --password-file or QOR_PASSWORD, not in the URL");
        u.user = percentDecode(user);
        rest.remove_prefix(at + 1);
    }
    std::string_view portText;
    // For "[2001:db8::1]:8119" the host is the text inside the brackets and portText is "8119";
    // anything after ']' other than ":port" is rejected.
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) throw UsageError("Missing ] in the server URL: " + url);
        u.host.assign(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw UsageError("Bad server URL: " + url);
            portText = rest.substr(1);
        }
    } else {
        const size_t colon = rest.find(':');
        u.host.assign(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (u.host.empty()) throw UsageError("The server URL names no host: " + url);
    if (hasLineBreakOrNul(u.host) || hasLineBreakOrNul(u.user)) throw UsageError("Bad server URL: " + url);
    // A colon with nothing after it, as in "host:", still sends the empty text to parseNumberArg
    // instead of keeping the default port; a given port must lie in 1..65535.
    if (!portText.empty() || rest.find(':') != std::string_view::npos)
        u.port = static_cast<int>(parseNumberArg(std::string(portText), "The port", 1, 65535));
    return u;
}

TServerDef serverFromArgs(const std::string& target, const Args& args, const Context& ctx) {
    TServerDef def;
    if (isServerUrl(target)) {
        const ServerUrl u = parseServerUrl(target);
        // A URL server is named after its host.
        def.name = u.host;
        def.host = u.host;
        def.port = u.port;
        def.secure = u.tls;
        def.userName = u.user;
        def.password = readPassword(args);
        // The 60 s default of kNetUsage; a servers.dat server keeps its own timeout unless
        // --timeout is given.
        def.timeoutOverrideMs = 60000;
    } else {
        TServerDefs defs;
        // Damage to servers.dat is only warned about; the lookup still runs on whatever was
        // loaded.
        warnIfDamaged(ctx, defs.loadFromFile(ctx.home().serversFile()));
        const TServerDef* found = defs.find(target);
        if (!found) {
            std::string known;
            for (const std::string& n : defs.getNames()) known += (known.empty() ? "" : ", ") + n;
            throw EQorError("No server \"" + target + "\" in servers.dat" +
                            (known.empty() ? std::string(" (it defines none)") : " (known: " + known + ")"));
        }
        def = *found;
    }
    if (args.has("--insecure")) def.allowUntrusted = true;
    if (const auto pin = args.value("--pin")) def.pinSHA256 = *pin;
    if (const auto t = args.value("--timeout"))
        def.timeoutOverrideMs = static_cast<int32_t>(parseNumberArg(*t, "--timeout", 1, 3600) * 1000);
    // Applied last, so the test setting wins over both the URL and servers.dat.
    applyTestEnvironment(def);
    return def;
}

void connectFromArgs(TNNTPConnection& conn, const std::string& target, const Args& args, const Context& ctx) {
    const TServerDef def = serverFromArgs(target, args, ctx);
    conn.useTLS = def.secure;
    conn.host = def.host;
    conn.port = def.port;
    conn.userName = def.userName;
    conn.password = def.password;
    // timeoutMillis is 64-bit; it is clamped to INT32_MAX before narrowing to int.
    conn.timeout = static_cast<int>(std::min<int64_t>(def.timeoutMillis(), INT32_MAX));
    conn.tls.allowUntrusted = def.allowUntrusted;
    conn.tls.pinSha256 = def.pinSHA256;
    conn.tlsAdvice = isServerUrl(target) ? "nntps://" : "--tls";
    if (const auto ca = args.value("--ca-file")) conn.tls.caFile = *ca;
    // On a failed connect the log is printed (with --log) before the exception goes up, so it is
    // not lost.
    try {
        conn.connect();
    } catch (...) {
        printLogIfAsked(conn, args, ctx.err);
        throw;
    }
    // Every log line holding "** Warning: " goes to stderr even without --log, cut after that
    // 12-character marker.
    for (const std::string& line : conn.logLines())
        if (const size_t p = line.find("** Warning: "); p != std::string::npos)
            ctx.err << "warning: " << line.substr(p + 12) << '\n';
}

void printLogIfAsked(const TNNTPConnection& conn, const Args& args, std::ostream& err) {
    // Without --log nothing is printed.
    if (!args.has("--log")) return;
    for (const std::string& line : conn.logLines()) err << line << '\n';
}

}  // namespace qor::cli
