/*
 * Implements the decode command: a TEmlExtractor is given the article files as one ordered stream,
 * a destination folder and, unless --all, the attachment masks of the data folder, then decodes
 * and prints each result. The destination comes from -o, else --output, else the settings'
 * attDestPath.
 */
#include <ostream>

#include "articles/EmlExtractor.h"
#include "cli/Cli.h"
#include "cli/CliRun.h"
#include "common/StrTools.h"
#include "config/Settings.h"

namespace qor::cli {
namespace {

int runDecode(Context& ctx) {
    Args args(ctx.args, {"-o", "--output"}, {"--all"});
    if (args.positional().empty()) throw UsageError("Missing article file");
    const THomePath home = ctx.home();
    TEmlExtractor ex;
    ex.files = args.positional();
    // -o takes precedence when both -o and --output are given.
    if (auto o = args.value("-o"))
        ex.options.destFolder = *o;
    else if (auto o2 = args.value("--output"))
        ex.options.destFolder = *o2;
    else {
        TSettings settings;
        const LoadResult r = settings.loadFromHome(home);
        // Only an unreadable settings file is reported; the command goes on with whatever
        // attDestPath holds, and an empty one is refused below.
        if (r.status == LoadStatus::Unreadable) ctx.err << r.message << '\n';
        ex.options.destFolder = settings.attDestPath;
    }
    // Also refuses an explicitly empty -o or --output.
    if (ex.options.destFolder.empty()) throw UsageError("Empty output folder");
    if (!args.has("--all")) {
        // The attachment filters of the program apply, as in a manual extraction.
        TAttIncludeList incl;
        TAttExcludeList excl;
        incl.loadFromFile(home.attInclFile());
        excl.loadFromFile(home.attExclFile());
        ex.options.includeMasks = incl.items();
        ex.options.excludeMasks = excl.items();
    }
    // Incomplete files are written anyway, with the incomplete extension added, so a partial
    // decode still leaves output.
    ex.options.extractIncomplete = true;
    ex.options.addIncompleteExt = true;
    ex.extract();
    // Nothing decoded counts as failure even though no file was incomplete, hence the separate
    // empty check after printing.
    const bool allComplete = printDecodedFiles(ctx, ex.results, ex.notes);
    if (ex.results.empty()) {
        ctx.err << "No attachment was decoded\n";
        return kExitFailure;
    }
    return allComplete ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("decode", "decode article files (yEnc, UU, XX, base64) into files",
                "Usage: qor-cli [--data DIR] decode FILE... [-o DIR] [--all]\n"
                "\n"
                "Reads the article files (raw articles with headers, as fetch writes them)\n"
                "one after the other as one stream, in the order given, and writes the\n"
                "decoded files into DIR (default: the download folder of the settings).\n"
                "yEnc pieces are joined by their byte ranges and checked against their\n"
                "checksums. An existing file is never overwritten: a different file of the\n"
                "same name gets \"-1\", \"-2\", ... Incomplete or damaged files are written\n"
                "with \".incomplete\" added.\n"
                "\n"
                "  -o DIR   output folder\n"
                "  --all    ignore the attachment include/exclude lists of the data folder\n"
                "\n"
                "Prints one line per written file: status (complete, incomplete or\n"
                "damaged), size in bytes, path; problems go to stderr. Exit 0 when every\n"
                "file is complete, 1 otherwise (also when nothing was decoded).\n",
                runDecode);

}  // namespace
}  // namespace qor::cli
