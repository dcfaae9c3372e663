#pragma once
// What the network commands of qor-cli share: the server URL, the password
// (from a file or the environment, never the command line) and a connected
// NNTP client.

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "servers/ServerDefs.h"
#include "transport/NNTPConnection.h"

namespace qor::cli {

struct ServerUrl {
    bool tls = false;
    std::string user;
    std::string host;
    int port = 119;
};

// nntp://[user@]host[:port] or nntps://...; an IPv6 address goes in
// brackets. A password in the URL is a usage error.
ServerUrl parseServerUrl(const std::string& url);

// The options every network command takes, for Args and the usage text.
extern const std::vector<std::string> kNetValueOptions;
extern const std::vector<std::string> kNetFlags;
extern const char* const kNetUsage;

// The password of --password-file F (its first line) or of QOR_PASSWORD;
// never the command line.
std::string readPassword(const Args& args);

// Whether a command's server argument is a URL rather than a server name.
bool isServerUrl(const std::string& target);

// The testing aids of the environment applied to a server definition:
// QOR_RETRY_PAUSE_MS (1..600000) replaces the pause before each retry.
void applyTestEnvironment(TServerDef& def);

// The server TARGET names: a URL (with the password of readPassword), or a
// server of servers.dat in the data folder (EQorError naming the known
// servers when there is none of that name; a damaged file is warned about). The command line's --insecure,
// --pin and --timeout apply over it.
TServerDef serverFromArgs(const std::string& target, const Args& args, const Context& ctx);

// Connects to TARGET (a URL or a server name of servers.dat) with the
// options of args; TLS warnings and, with --log, the connection log go to err.
void connectFromArgs(TNNTPConnection& conn, const std::string& target, const Args& args, const Context& ctx);

// Prints the connection log when --log was given.
void printLogIfAsked(const TNNTPConnection& conn, const Args& args, std::ostream& err);

}  // namespace qor::cli
