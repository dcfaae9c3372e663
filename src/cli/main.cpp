// qor-cli: the headless front end on the engine.

#include <clocale>
#include <iostream>

#include "cli/Cli.h"
#include "common/Errors.h"
#include "common/HomePathDefs.h"

using namespace qor;
using namespace qor::cli;

namespace {

const char* const kGlobalUsage =
    "Usage: qor-cli [--data DIR] COMMAND [ARGS...]\n"
    "\n"
    "  --data DIR   use DIR as the data folder instead of the one the locator file names\n"
    "  --help       show this help; COMMAND --help shows a command's help\n"
    "\n"
    "Commands:\n";

// Pads each name to 12 columns and then adds one space, so "server" gets six padding spaces; a
// name of 12 or more characters gets only the single space.
void printGlobalUsage(std::ostream& os) {
    os << kGlobalUsage;
    for (const auto& [name, c] : commands()) {
        os << "  " << name;
        for (size_t i = name.size(); i < 12; ++i) os << ' ';
        os << ' ' << c.summary << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The "C" locale keeps number formatting and character handling independent of the user's
    // environment.
    std::setlocale(LC_ALL, "C");
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string dataFolder;
    size_t i = 0;
    // Only global options before the command are handled here; the first other word ends the loop
    // and is taken as the command.
    for (; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            printGlobalUsage(std::cout);
            return kExitOk;
        }
        // Accepts both "--data DIR" and "--data=DIR", where substr(7) drops "--data=". When --data
        // is repeated, the last one counts.
        if (args[i] == "--data" || args[i].rfind("--data=", 0) == 0) {
            if (args[i] == "--data") {
                if (i + 1 >= args.size()) {
                    std::cerr << "qor-cli: --data needs a folder\n";
                    return kExitUsage;
                }
                dataFolder = args[++i];
            } else {
                dataFolder = args[i].substr(7);
            }
            // An empty folder is refused in both spellings.
            if (dataFolder.empty()) {
                std::cerr << "qor-cli: --data needs a folder\n";
                return kExitUsage;
            }
            continue;
        }
        break;
    }
    if (i >= args.size()) {
        printGlobalUsage(std::cerr);
        return kExitUsage;
    }
    const auto it = commands().find(args[i]);
    if (it == commands().end()) {
        std::cerr << "qor-cli: unknown command \"" << args[i] << "\"\n\n";
        printGlobalUsage(std::cerr);
        return kExitUsage;
    }
    const Command& cmd = it->second;
    std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
    // --help or -h anywhere after the command shows that command's usage instead of running it,
    // even where it stands as an option's value.
    for (const std::string& a : rest)
        if (a == "--help" || a == "-h") {
            std::cout << cmd.usage;
            return kExitOk;
        }
    const bool dataGiven = !dataFolder.empty();
    // Without --data, the folder comes from the locator file, and dataGiven tells the command
    // which source was used.
    if (!dataGiven) dataFolder = THomePath::loadLocation(locatorFilePath("qor"));
    Context ctx{dataFolder, rest, std::cout, std::cerr, dataGiven};
    try {
        return cmd.run(ctx);
    } catch (const UsageError& e) {
        std::cerr << "qor-cli " << cmd.name << ": " << e.what() << "\n\n" << cmd.usage;
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "qor-cli " << cmd.name << ": " << e.what() << '\n';
        return kExitFailure;
    }
}
