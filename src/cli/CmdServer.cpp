#include <ostream>

#include "cli/CliNet.h"
#include "common/StrTools.h"
#include "servers/Servers.h"
#include "transport/SocketConnection.h"

namespace qor::cli {
namespace {

int runServer(Context& ctx) {
    Args args(ctx.args,
              {"--host", "--port", "--user", "--password-file", "--connections", "--pin", "--timeout", "--retries"},
              {"--tls", "--insecure", "--no-search", "--no-xpat"});
    const auto& pos = args.positional();
    if (pos.empty()) throw UsageError("Missing action: add, list or remove");
    const THomePath home = ctx.home();
    TServerDefs defs;
    defs.loadFromFile(home.serversFile());

    if (pos[0] == "list") {
        args.expectPositional(1, 1);
        for (size_t i = 0; i < defs.count(); ++i) {
            const TServerDef& d = defs.item(i);
            std::string trust = d.Secure ? (d.AllowUntrusted ? "tls, any certificate"
                                                              : !d.PinSHA256.empty() ? "tls, pinned" : "tls")
                                         : "plain";
            // The password is never shown, only whether there is one.
            ctx.out << replaceControlChars(d.Name) << '\t' << replaceControlChars(d.Host) << ':' << d.Port << '\t'
                    << trust << '\t' << "user=" << (d.UserName.empty() ? "-" : replaceControlChars(d.UserName))
                    << '\t' << "password=" << (d.Password.empty() ? "no" : "yes") << '\t'
                    << "connections=" << d.MaxConnections << '\t' << "timeout=" << d.Timeout << "min"
                    << '\t' << "retries=" << d.TimeoutRetries << (d.IsSearchServer ? "\tsearch" : "")
                    << (d.XPATsupported ? "\txpat" : "") << '\n';
        }
        return kExitOk;
    }
    if (pos[0] == "remove") {
        args.expectPositional(2, 2);
        if (defs.indexOf(pos[1]) < 0) throw EQorError("No server \"" + pos[1] + "\" in servers.dat");
        defs.remove(pos[1]);
        defs.saveToFile(home.serversFile());
        return kExitOk;
    }
    if (pos[0] != "add") throw UsageError("Unknown action: " + pos[0]);
    args.expectPositional(2, 2);
    const std::string& name = pos[1];
    if (const std::string problem = checkServerName(name, defs); !problem.empty()) throw UsageError(problem);
    const auto host = args.value("--host");
    if (!host || host->empty()) throw UsageError("--host is required");
    if (hasLineBreakOrNul(*host) || host->find(' ') != std::string::npos)
        throw UsageError("Bad host name: " + *host);
    if (args.has("--insecure") && args.value("--pin")) throw UsageError("Give either --insecure or --pin, not both");
    TServerDef d;
    d.Name = name;
    d.Host = *host;
    d.Secure = args.has("--tls");
    d.Port = static_cast<int32_t>(
        parseNumberArg(args.value("--port").value_or(d.Secure ? "563" : "119"), "The port", 1, 65535));
    if (const auto u = args.value("--user")) {
        if (hasLineBreakOrNul(*u)) throw UsageError("Bad user name");
        d.UserName = *u;
    }
    d.Password = readPassword(args);
    if (hasLineBreakOrNul(d.Password)) throw UsageError("Bad password");
    if (const auto c = args.value("--connections"))
        d.MaxConnections = static_cast<int32_t>(parseNumberArg(*c, "--connections", 1, 100));
    if (const auto t = args.value("--timeout"))
        d.Timeout = static_cast<int32_t>(parseNumberArg(*t, "--timeout (minutes)", 1, 5));
    if (const auto r = args.value("--retries"))
        d.TimeoutRetries = static_cast<int32_t>(parseNumberArg(*r, "--retries", 0, 5));
    d.AllowUntrusted = args.has("--insecure");
    if (const auto pin = args.value("--pin")) {
        unsigned char digest[32];
        if (!parseSha256Fingerprint(*pin, digest)) throw UsageError("--pin needs a SHA-256 fingerprint (64 hex digits)");
        d.PinSHA256 = *pin;
    }
    if ((d.AllowUntrusted || !d.PinSHA256.empty()) && !d.Secure)
        throw UsageError("--insecure and --pin only make sense with --tls");
    d.IsSearchServer = !args.has("--no-search");
    d.XPATsupported = !args.has("--no-xpat");
    defs.add(name).assign(d);
    home.ensureDataFolder();
    defs.saveToFile(home.serversFile());
    return kExitOk;
}

QOR_CLI_COMMAND("server", "add, list or remove news servers (servers.dat)",
                "Usage: qor-cli [--data DIR] server add NAME --host H [--port P] [--tls]\n"
                "                 [--user U] [--password-file F] [--connections N]\n"
                "                 [--timeout MINUTES] [--retries N] [--insecure | --pin SHA256]\n"
                "                 [--no-search] [--no-xpat]\n"
                "       qor-cli [--data DIR] server list\n"
                "       qor-cli [--data DIR] server remove NAME\n"
                "\n"
                "add defines a server (or redefines one of that name). The password is the\n"
                "first line of --password-file F, or the environment variable QOR_PASSWORD;\n"
                "it is never taken from the command line nor printed. With --tls the\n"
                "certificate is checked against the system's trusted roots and the host\n"
                "name; --pin accepts exactly the certificate with that SHA-256 fingerprint,\n"
                "--insecure accepts any (a warning is logged on every connect). --no-search\n"
                "keeps the server from being asked for parts missing elsewhere, --no-xpat\n"
                "from XPAT searches. servers.dat is private to the user (mode 0600).\n"
                "\n"
                "list prints one line per server, without the password.\n",
                runServer);

}  // namespace
}  // namespace qor::cli
