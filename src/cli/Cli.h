#pragma once
// The command table and argument helpers of qor-cli. Each command lives in
// a file of its own and registers itself with QOR_CLI_COMMAND.

#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/HomePath.h"

namespace qor::cli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// A usage error: the message, then the command's usage, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Context {
    std::string dataFolder;         // from --data or the locator file
    std::vector<std::string> args;  // after the command name
    std::ostream& out;
    std::ostream& err;
    bool dataGiven = false;  // --data named it
    THomePath home() const { return THomePath(dataFolder, dataGiven); }
};

struct Command {
    std::string name;
    std::string summary;  // one line for the command list
    std::string usage;    // the full help text
    int (*run)(Context&);
};

void registerCommand(Command c);
const std::map<std::string, Command>& commands();

struct Registrar {
    explicit Registrar(Command c) { registerCommand(std::move(c)); }
};

#define QOR_CLI_CONCAT2(a, b) a##b
#define QOR_CLI_CONCAT(a, b) QOR_CLI_CONCAT2(a, b)
#define QOR_CLI_COMMAND(...) \
    static const ::qor::cli::Registrar QOR_CLI_CONCAT(qorCliRegistrar_, __LINE__)(::qor::cli::Command{__VA_ARGS__})

// Options and positional arguments of one command. Options are declared
// first; anything else starting with '-' is a usage error.
class Args {
public:
    // valueOptions take one value ("--port 119" or "--port=119"); flags take none.
    Args(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
         const std::vector<std::string>& flags);

    bool has(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;  // repeated options
    const std::vector<std::string>& positional() const { return positional_; }
    // The positional argument i, or a usage error naming what is missing.
    const std::string& need(size_t i, const std::string& what) const;
    void expectPositional(size_t min, size_t max) const;

private:
    std::multimap<std::string, std::string> values_;
    std::vector<std::string> flags_;
    std::vector<std::string> positional_;
};

// Whole-number option values with a range check (usage error otherwise).
int64_t parseNumberArg(const std::string& text, const std::string& what, int64_t min, int64_t max);

// A data file that loaded damaged (Unreadable, kept as "<file>.bad"):
// commands that only read it warn on err and go on.
void warnIfDamaged(const Context& ctx, const LoadResult& loaded);
// Commands that would rewrite it refuse (EQorError naming the file, the
// copy and --force) and leave it as it is; with force they warn and go on
// from what could be read.
void refuseRewriteIfDamaged(const Context& ctx, const LoadResult& loaded, const std::string& file, bool force);

}  // namespace qor::cli
