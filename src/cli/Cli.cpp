/*
 * Keeps the command table in a function-local static map, so that the static Registrar objects
 * made by QOR_CLI_COMMAND find it built whatever order static initialisation runs in. Args sorts
 * one command's argument list into value options, flags and positional arguments in a single pass,
 * throwing UsageError as soon as something does not fit. The remaining functions check number
 * arguments against a range and decide whether a data file that loaded as Unreadable stops a
 * command or only warns.
 */
#include "cli/Cli.h"

#include <algorithm>
#include <ostream>

#include "common/Errors.h"
#include "common/StrTools.h"

namespace qor::cli {

namespace {
// Built on first use: a map at namespace scope could be reached by a Registrar before its own
// constructor had run.
std::map<std::string, Command>& table() {
    static std::map<std::string, Command> t;
    return t;
}
}  // namespace

// Registering a second command under the same name replaces the first.
void registerCommand(Command c) { table()[c.name] = std::move(c); }

const std::map<std::string, Command>& commands() { return table(); }

Args::Args(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
           const std::vector<std::string>& flags) {
    const auto isValueOpt = [&](const std::string& n) {
        return std::find(valueOptions.begin(), valueOptions.end(), n) != valueOptions.end();
    };
    const auto isFlag = [&](const std::string& n) { return std::find(flags.begin(), flags.end(), n) != flags.end(); };
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and any text not starting with '-' are positional, and so is everything after
        // "--"; the "--" itself is dropped.
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> inlineValue;
        // Only options starting with "--" split at '=': "--port=119" gives name "--port" and value
        // "119", while "-p=3" keeps its whole text as the name.
        if (const size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) == 0) {
            name = a.substr(0, eq);
            inlineValue = a.substr(eq + 1);
        }
        if (isValueOpt(name)) {
            if (inlineValue) {
                values_.emplace(name, *inlineValue);
            } else {
                if (i + 1 >= args.size()) throw UsageError("Option " + name + " needs a value");
                // The next argument is taken as the value even when it starts with '-', so "--port
                // --x" gives "--port" the value "--x".
                values_.emplace(name, args[++i]);
            }
        } else if (isFlag(name) && !inlineValue) {
            flags_.push_back(name);
        } else {
            throw UsageError("Unknown option: " + a);
        }
    }
}

bool Args::has(const std::string& name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end() || values_.count(name) > 0;
}

std::optional<std::string> Args::value(const std::string& name) const {
    auto range = values_.equal_range(name);
    if (range.first == range.second) return std::nullopt;
    // A multimap keeps equal keys in the order they were inserted, so the element before the
    // range's end is the one given last.
    return std::prev(range.second)->second;  // the last one wins
}

std::vector<std::string> Args::values(const std::string& name) const {
    std::vector<std::string> r;
    auto range = values_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) r.push_back(it->second);
    return r;
}

const std::string& Args::need(size_t i, const std::string& what) const {
    if (i >= positional_.size()) throw UsageError("Missing " + what);
    return positional_[i];
}

void Args::expectPositional(size_t min, size_t max) const {
    if (positional_.size() < min) throw UsageError("Too few arguments");
    // With min 1, max 2 and three positional arguments, the message names the third,
    // positional_[2].
    if (positional_.size() > max) throw UsageError("Unexpected argument: " + positional_[max]);
}

int64_t parseNumberArg(const std::string& text, const std::string& what, int64_t min, int64_t max) {
    const auto v = parseInt64(text);
    // A failed parse and an out-of-range value give the same message; "0" with min 1 and max 10
    // reads "... from 1 to 10, not "0"".
    if (!v || *v < min || *v > max)
        throw UsageError(what + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", not \"" + text + "\"");
    return *v;
}

void warnIfDamaged(const Context& ctx, const LoadResult& loaded) {
    // Only Unreadable counts as damaged; control characters in the message are replaced before it
    // is printed.
    if (loaded.status == LoadStatus::Unreadable) ctx.err << "warning: " << replaceControlChars(loaded.message) << '\n';
}

void refuseRewriteIfDamaged(const Context& ctx, const LoadResult& loaded, const std::string& file, bool force) {
    if (loaded.status != LoadStatus::Unreadable) return;
    if (force) {
        ctx.err << "warning: " << replaceControlChars(loaded.message) << "\nwarning: --force: \"" << file
                << "\" is rewritten from what could be read\n";
        return;
    }
    ctx.err << replaceControlChars(loaded.message) << '\n';
    // Saving now would drop for good whatever the damage hid.
    const std::string bad = file + ".bad";
    // A file that could not be read at all was moved aside, not copied.
    const bool moved = !fileExists(file) && fileExists(bad);
    throw EQorError("\"" + file + "\" is damaged and was " +
                    (moved ? "moved to \"" + bad + "\""
                           : "left as it is" +
                                 (fileExists(bad) ? " (a copy is kept as \"" + bad + "\")" : std::string())) +
                    ". Repair it, or give --force to rewrite it from what could be read");
}

}  // namespace qor::cli
