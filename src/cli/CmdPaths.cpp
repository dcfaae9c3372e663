/*
 * Implements the "paths" command, which prints the data folder, its cache, jobs, servers and NZB
 * folders, the download folder from the settings and the path of the locator file.
 */
#include <ostream>

#include "cli/Cli.h"
#include "common/HomePathDefs.h"
#include "config/Settings.h"

namespace qor::cli {
namespace {

int runPaths(Context& ctx) {
    Args args(ctx.args, {}, {});
    // The command takes no positionals.
    args.expectPositional(0, 0);
    const THomePath home = ctx.home();
    TSettings settings;
    const LoadResult r = settings.loadFromHome(home);
    // Unreadable settings only produce a message on stderr; the paths are still printed, with the
    // download folder taken from whatever TSettings holds after the failed load.
    if (r.status == LoadStatus::Unreadable) ctx.err << r.message << '\n';
    ctx.out << "Data folder:     " << home.path() << '\n'
            << "Cache folder:    " << home.cacheFolder() << '\n'
            << "Jobs folder:     " << home.jobsFolder() << '\n'
            << "Servers folder:  " << home.serversFolder() << '\n'
            << "NZB folder:      " << home.nzbFolder() << '\n'
            << "Download folder: " << settings.attDestPath << '\n'
            << "Locator file:    " << locatorFilePath("qor") << '\n';
    return kExitOk;
}

QOR_CLI_COMMAND("paths", "show the data folder and the folders under it",
                "Usage: qor-cli [--data DIR] paths\n"
                "\n"
                "Prints the data folder, its cache, jobs, servers and NZB folders, the\n"
                "download folder from the settings and the locator file.\n",
                runPaths);

}  // namespace
}  // namespace qor::cli
