/*
 * Implements the "server" command, which loads the server list from the data folder's servers file
 * and then lists, removes, adds or edits one definition before saving the whole list back. For add
 * and edit, runServer builds a TServerDef (fresh for add, copied from the stored entry for edit)
 * and applyOptions lays the given options over it. Checking happens only after every field is set.
 * Listing only warns about a damaged file, while every change first passes refuseRewriteIfDamaged,
 * where --force decides whether such a file may be rewritten. Mistakes in what the user typed are
 * thrown as UsageError, and other failures as EQorError.
 */
#include <ostream>

#include "cli/CliNet.h"
#include "common/StrTools.h"
#include "servers/ServerDefs.h"

namespace qor::cli {
namespace {

// A whole number for a field; its range is the definition's check.
int32_t numberArg(const std::string& text, const std::string& what) {
    // parseInt32 yields an empty optional for text that is not a number, and the message then
    // names the field through what; the range is left to checkServerFields at the end of
    // applyOptions.
    const auto v = parseInt32(text);
    if (!v) throw UsageError(what + " must be a whole number, not \"" + text + "\"");
    return *v;
}

// Throws only when a switch and its opposite are both present; giving one of them or neither
// passes.
void refuseBoth(const Args& args, const char* a, const char* b) {
    if (args.has(a) && args.has(b)) throw UsageError(std::string("Give either ") + a + " or " + b + ", not both");
}

// The fields the options give, over d: add starts from a fresh definition,
// edit from the stored one. Everything not given stays as it is.
void applyOptions(const Args& args, TServerDef& d) {
    refuseBoth(args, "--tls", "--no-tls");
    refuseBoth(args, "--search", "--no-search");
    refuseBoth(args, "--xpat", "--no-xpat");
    refuseBoth(args, "--compress", "--no-compress");
    // Counts the certificate choices present and refuses more than one; --pin counts when it
    // carries a value, the other two when they appear at all.
    if ((args.has("--insecure") ? 1 : 0) + (args.value("--pin") ? 1 : 0) + (args.has("--verify") ? 1 : 0) > 1)
        throw UsageError("Give one of --insecure, --pin and --verify, not both");
    if (const auto host = args.value("--host")) d.host = *host;
    if (args.has("--tls") || args.has("--no-tls")) {
        const bool secure = args.has("--tls");
        // The standard port follows the switch unless a port is given.
        if (secure != d.secure && !args.value("--port") && d.port == (secure ? 119 : 563)) d.port = secure ? 563 : 119;
        d.secure = secure;
    }
    // Applied after the TLS switch, so an explicit --port always wins over the moved standard
    // port.
    if (const auto p = args.value("--port")) d.port = numberArg(*p, "The port");
    if (const auto u = args.value("--user")) d.userName = *u;
    // The stored password is replaced only when a file is named; otherwise an edit keeps it.
    if (args.value("--password-file")) d.password = readPassword(args);
    if (const auto c = args.value("--connections")) d.maxConnections = numberArg(*c, "--connections");
    if (const auto t = args.value("--timeout")) d.timeout = numberArg(*t, "--timeout (minutes)");
    if (const auto r = args.value("--retries")) d.timeoutRetries = numberArg(*r, "--retries");
    if (const auto n = args.value("--pipeline")) d.pipelineDepth = numberArg(*n, "--pipeline");
    // --insecure and --verify drop a stored pin, --pin and --verify stop accepting any
    // certificate, and --insecure turns that back on. Because the pin is cleared before it is set,
    // a new --pin replaces the old one.
    if (args.has("--insecure") || args.has("--verify")) d.pinSHA256.clear();
    if (args.has("--pin") || args.has("--verify")) d.allowUntrusted = false;
    if (args.has("--insecure")) d.allowUntrusted = true;
    if (const auto pin = args.value("--pin")) d.pinSHA256 = *pin;
    if (args.has("--search") || args.has("--no-search")) d.isSearchServer = args.has("--search");
    if (args.has("--xpat") || args.has("--no-xpat")) d.xpatSupported = args.has("--xpat");
    if (args.has("--compress") || args.has("--no-compress")) d.compress = args.has("--compress");
    // Run after every field is set, so a combination that is wrong as a whole is refused and the
    // caller saves nothing.
    if (const std::string problem = checkServerFields(d); !problem.empty()) throw UsageError(problem);
}

// Prints one tab-separated line per definition, with name, host and user passed through
// replaceControlChars before they reach the terminal.
void listServers(Context& ctx, const TServerDefs& defs) {
    for (size_t i = 0; i < defs.count(); ++i) {
        const TServerDef& d = defs.item(i);
        // allowUntrusted is tested before the pin, so a server with both shows as "tls, any
        // certificate".
        std::string trust = d.secure ? (d.allowUntrusted ? "tls, any certificate"
                                                          : !d.pinSHA256.empty() ? "tls, pinned" : "tls")
                                     : "plain";
        // The password is never shown, only whether there is one.
        ctx.out << replaceControlChars(d.name) << '\t' << replaceControlChars(d.host) << ':' << d.port << '\t'
                << trust << '\t' << "user=" << (d.userName.empty() ? "-" : replaceControlChars(d.userName))
                << '\t' << "password=" << (d.password.empty() ? "no" : "yes") << '\t'
                << "connections=" << d.maxConnections << '\t' << "timeout=" << d.timeout << "min"
                << '\t' << "retries=" << d.timeoutRetries << '\t' << "pipeline=" << d.pipelineDepth
                << (d.isSearchServer ? "\tsearch" : "")
                << (d.xpatSupported ? "\txpat" : "") << (d.compress ? "\tcompress" : "") << '\n';
    }
}

int runServer(Context& ctx) {
    // The first list names the options that carry a value (read with value), and the second the
    // bare switches (read with has).
    Args args(ctx.args,
              {"--host", "--port", "--user", "--password-file", "--connections", "--pin", "--timeout", "--retries",
               "--pipeline"},
              {"--tls", "--no-tls", "--insecure", "--verify", "--search", "--no-search", "--xpat", "--no-xpat",
               "--compress", "--no-compress", "--force"});
    const auto& pos = args.positional();
    if (pos.empty()) throw UsageError("Missing action: add, edit, list or remove");
    const std::string& action = pos[0];
    if (action != "list" && action != "add" && action != "edit" && action != "remove")
        throw UsageError("Unknown action: " + action);
    // list takes exactly one positional (the action), and the other actions exactly two (action
    // and name).
    args.expectPositional(action == "list" ? 1 : 2, action == "list" ? 1 : 2);
    const THomePath home = ctx.home();
    TServerDefs defs;
    // Loaded before the action is chosen, so that list can warn about damage and the changing
    // actions can refuse it.
    const LoadResult loaded = defs.loadFromFile(home.serversFile());

    if (action == "list") {
        warnIfDamaged(ctx, loaded);
        listServers(ctx, defs);
        return kExitOk;
    }
    // Comes before any change, so a damaged file is not overwritten with only the servers that
    // could be read unless --force is given.
    refuseRewriteIfDamaged(ctx, loaded, home.serversFile(), args.has("--force"));
    const std::string& name = pos[1];
    if (action == "remove") {
        // An unknown name is an error rather than a save of the unchanged list.
        if (defs.indexOf(name) < 0) throw EQorError("No server \"" + name + "\" in servers.dat");
        defs.remove(name);
        defs.saveToFile(home.serversFile());
        return kExitOk;
    }
    TServerDef d;
    if (action == "add") {
        // The duplicate check comes before checkServerName, so an existing name gets the hint to
        // use edit.
        if (defs.indexOf(name) >= 0)
            throw UsageError("Server name already exists: change it with \"qor-cli server edit " + name + " ...\"");
        if (const std::string problem = checkServerName(name, defs); !problem.empty()) throw UsageError(problem);
        // Both a missing --host and an empty one are refused.
        if (!args.value("--host") || args.value("--host")->empty()) throw UsageError("--host is required");
        d.name = name;
        // The port starts at the standard one for the chosen mode. The port move in applyOptions
        // fires only on the other mode's standard port, so it leaves this value alone, and --port
        // still overrides it.
        d.port = args.has("--tls") ? 563 : 119;
        // add always asks readPassword, while edit only does so when --password-file is given.
        d.password = readPassword(args);
    } else {
        const TServerDef* found = defs.find(name);
        if (!found) throw EQorError("No server \"" + name + "\" in servers.dat");
        // edit works on a copy, and the stored entry changes only after applyOptions has accepted
        // every field.
        d = *found;
    }
    applyOptions(args, d);
    // edit keeps the stored name in d, so both actions write back under the name given on the
    // command line.
    defs.add(d.name).assign(d);
    // The folder may not exist yet when add is the first write to a new data folder.
    home.ensureDataFolder();
    defs.saveToFile(home.serversFile());
    return kExitOk;
}

QOR_CLI_COMMAND("server", "add, edit, list or remove news servers (servers.dat)",
                "Usage: qor-cli [--data DIR] server add NAME --host H [--port P] [--tls]\n"
                "                 [--user U] [--password-file F] [--connections N]\n"
                "                 [--timeout MINUTES] [--retries N] [--insecure | --pin SHA256]\n"
                "                 [--no-search] [--no-xpat] [--no-compress] [--pipeline N] [--force]\n"
                "       qor-cli [--data DIR] server edit NAME [--host H] [--port P] [--tls | --no-tls]\n"
                "                 [--user U] [--password-file F] [--connections N]\n"
                "                 [--timeout MINUTES] [--retries N] [--insecure | --pin SHA256 | --verify]\n"
                "                 [--search | --no-search] [--xpat | --no-xpat]\n"
                "                 [--compress | --no-compress] [--pipeline N] [--force]\n"
                "       qor-cli [--data DIR] server list\n"
                "       qor-cli [--data DIR] server remove NAME [--force]\n"
                "\n"
                "add defines a new server; a name that exists is refused (use edit). edit\n"
                "changes only the fields given and keeps the name; switching --tls or\n"
                "--no-tls moves the standard port (119, 563) along unless --port is given.\n"
                "The password is the first line of --password-file F (add also takes the\n"
                "environment variable QOR_PASSWORD); it is never taken from the command\n"
                "line nor printed. With --tls the certificate is checked against the\n"
                "system's trusted roots and the host name; --pin accepts exactly the\n"
                "certificate with that SHA-256 fingerprint, --insecure accepts any (a\n"
                "warning is logged on every connect), --verify goes back to checking.\n"
                "--no-search keeps the server from being asked for parts missing\n"
                "elsewhere, --no-xpat from XPAT searches. Group headers are fetched\n"
                "compressed (COMPRESS DEFLATE) where the server offers it; --no-compress\n"
                "keeps them plain. --pipeline N lets a connection ask for up to N articles\n"
                "before the first has come (default 2, 1 waits for each; a server that\n"
                "answers out of order or with an error gets 1 on that connection).\n"
                "servers.dat is private to the user (mode 0600).\n"
                "\n"
                "A damaged servers.dat is kept as servers.dat.bad; add, edit and remove\n"
                "then leave it alone and exit with 1, unless --force tells them to\n"
                "rewrite it from the servers that could be read.\n"
                "\n"
                "list prints one line per server, without the password.\n",
                runServer);

}  // namespace
}  // namespace qor::cli
