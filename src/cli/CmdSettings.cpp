/*
 * Implements the "settings" command: it loads the settings from the data folder, then prints every
 * key, prints one value, or stores one new value and saves the whole options file.
 */
#include <ostream>

#include "cli/Cli.h"
#include "config/Settings.h"

namespace qor::cli {
namespace {

int runSettings(Context& ctx) {
    // Accepts no options or switches, only positionals.
    Args args(ctx.args, {}, {});
    const auto& pos = args.positional();
    const THomePath home = ctx.home();
    TSettings settings;
    const LoadResult loaded = settings.loadFromHome(home);
    // Only an unreadable file is reported, and the command carries on with whatever was loaded, so
    // set then writes a file built from those values.
    if (loaded.status == LoadStatus::Unreadable) ctx.err << loaded.message << '\n';

    if (pos.empty()) {
        // Prints every known key in the order TSettings::keys() gives, using getValue's text.
        for (const std::string& key : TSettings::keys()) {
            std::string v;
            settings.getValue(key, v);
            ctx.out << key << '=' << v << '\n';
        }
        return kExitOk;
    }
    if (pos[0] == "get") {
        args.expectPositional(2, 2);
        std::string v;
        // A false return from getValue means the key is unknown.
        if (!settings.getValue(pos[1], v)) throw UsageError("Unknown setting: " + pos[1]);
        ctx.out << v << '\n';
        return kExitOk;
    }
    if (pos[0] == "set") {
        args.expectPositional(3, 3);
        std::string error;
        // A rejected key or value throws before ensureDataFolder, so nothing is written.
        if (!settings.setValue(pos[1], pos[2], error)) throw UsageError(error);
        home.ensureDataFolder();
        settings.saveToFile(home.optionsFile());
        return kExitOk;
    }
    throw UsageError("Unknown action: " + pos[0]);
}

QOR_CLI_COMMAND("settings", "show or change the settings (options.dat)",
                "Usage: qor-cli [--data DIR] settings\n"
                "       qor-cli [--data DIR] settings get KEY\n"
                "       qor-cli [--data DIR] settings set KEY VALUE\n"
                "\n"
                "Without arguments every setting is printed as KEY=VALUE. Keys are matched\n"
                "without regard to letter case. An unknown key or a value the key cannot\n"
                "hold leaves the file untouched and exits with 2.\n",
                runSettings);

}  // namespace
}  // namespace qor::cli
