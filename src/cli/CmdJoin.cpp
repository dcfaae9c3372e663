/*
 * Finds the numbered pieces that belong with the given first piece, writes them in order into one
 * output file, and can delete them afterwards. Pieces numbered above the set's maximum are only
 * reported. Finding no pieces at all exits with 1.
 */
#include <ostream>

#include "articles/SplitFiles.h"
#include "cli/Cli.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor::cli {
namespace {

int runJoin(Context& ctx) {
    Args args(ctx.args, {"-o", "--output"}, {"--fill-missing", "--delete-pieces"});
    args.expectPositional(1, 1);
    TSplitFileSet set;
    set.prepare(args.positional()[0]);
    for (const std::string& r : set.refused)
        ctx.err << "Ignored " << r << ": piece number above " << TSplitFileSet::kMaxPieces << '\n';
    if (set.pieces.empty()) {
        ctx.err << "No numbered pieces of \"" << set.baseName << "\" found in " << set.folder << '\n';
        return kExitFailure;
    }
    std::string folder = set.folder;
    if (auto o = args.value("-o")) folder = *o;
    // --output is applied after -o, so it wins when both are given.
    if (auto o = args.value("--output")) folder = *o;
    // The output folder is created first, with mode 0755, since it may differ from the pieces'
    // folder.
    ensureDir(folder, 0755);
    const std::string dest = joinPath(folder, set.baseName);
    for (const std::string& line : set.infoLines()) ctx.err << line << '\n';
    set.join(dest, args.has("--fill-missing"));
    if (args.has("--delete-pieces")) set.deletePieces();
    ctx.out << "joined " << set.pieces.size() << " pieces " << fileSize(dest) << ' ' << dest << '\n';
    // With --fill-missing the join completes, yet any missing piece still makes the exit code 1.
    return set.missingCount() == 0 ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("join", "join numbered split files (name.001, name.002, ...)",
                "Usage: qor-cli join FIRSTPIECE [-o DIR] [--fill-missing] [--delete-pieces]\n"
                "\n"
                "Finds the pieces of FIRSTPIECE's set in its folder (same name, a numeric\n"
                "extension of the same width) and writes them one after the other into\n"
                "DIR/NAME (default: the pieces' folder). An existing output is never\n"
                "replaced. A missing piece stops the join with its name, unless\n"
                "--fill-missing puts zero bytes in its place (and pads short pieces to the\n"
                "largest piece's size); the exit code is then 1. --delete-pieces removes\n"
                "the pieces after a successful join.\n",
                runJoin);

}  // namespace
}  // namespace qor::cli
