/*
 * Implements the "par2" command with two actions. verify calls par2Verify on a folder and an
 * optional index file, prints one line per file and the block totals, and exits 0 only when every
 * file is ok. repair goes through the post-processing steps with unpacking switched off.
 * postProcessCheck finds and verifies the sets, the files that are not whole are listed, and
 * postProcessFinish then finishes the job and gives the final line. Progress lines go to stderr,
 * results to stdout.
 */
#include <ostream>

#include "cli/Cli.h"
#include "common/Errors.h"
#include "download/PostProcess.h"
#include "par2/Par2Verify.h"

namespace qor::cli {
namespace {

int runPar2Verify(Context& ctx, const Args& args) {
    // Positionals: "verify", the folder and an optional PAR2 index file.
    args.expectPositional(2, 3);
    TPar2VerifyOptions options;
    options.folder = args.positional()[1];
    if (args.positional().size() > 2) options.par2File = args.positional()[2];
    const TPar2VerifyResult r = par2Verify(options);
    // Damaged packets and missing descriptions are reported on stderr only when they occur.
    if (r.damagedPackets != 0) ctx.err << "Skipped " << r.damagedPackets << " damaged packets\n";
    if (r.missingDescriptions != 0)
        ctx.err << r.missingDescriptions << " files of the set have no readable description\n";
    for (const TPar2FileResult& f : r.files) {
        ctx.out << f.name << ": ";
        switch (f.state) {
            case Par2FileState::Ok: ctx.out << "ok"; break;
            case Par2FileState::Damaged: ctx.out << "damaged (" << f.blocksNeeded << " blocks)"; break;
            case Par2FileState::Missing:
                ctx.out << "missing (" << f.blocksNeeded << " blocks)";
                // A missing file whose name was refused gets an extra note after its block count.
                if (f.unsafeName) ctx.out << ", name refused";
                break;
            case Par2FileState::Renamed: ctx.out << "renamed (found as " << f.foundAs << ')'; break;
        }
        ctx.out << '\n';
    }
    ctx.out << "blocks needed " << r.blocksNeeded << ", recovery blocks available " << r.recoveryBlocks << '\n';
    // Only an all-ok result gives exit 0; when a repair is needed, the exit code is a failure
    // whether or not the repair is possible.
    if (r.allOk()) {
        ctx.out << "all files ok\n";
        return kExitOk;
    }
    ctx.out << (r.repairPossible() ? "repair possible\n" : "repair not possible\n");
    return kExitFailure;
}

int runPar2Repair(Context& ctx, const Args& args) {
    // Positionals: "repair" and the folder.
    args.expectPositional(2, 2);
    TPostProcessOptions o;
    o.folder = args.positional()[1];
    // Unpacking is off, so only the PAR2 check and repair steps run.
    o.unpack = false;
    // The lambda keeps the last printed line in its own mutable copy, so a repeated identical
    // report prints once: "Verifying 40%" sent twice gives one line.
    o.onProgress = [&ctx, last = std::string()](const std::string& text, int percent) mutable {
        const std::string line = text + " " + std::to_string(percent) + "%";
        if (line != last) ctx.err << line << '\n';
        last = line;
    };
    const TPostProcessCheck check = postProcessCheck(o, {});
    // An error text from the check or an empty set list ends the command before any repair is
    // attempted.
    if (!check.error.empty()) throw EQorError(check.error);
    if (check.sets.empty()) throw EQorError("No PAR 2.0 set found in " + o.folder);
    for (const std::string& n : check.notes) ctx.out << n << '\n';
    for (const TPar2SetCheck& s : check.sets)
        for (const TPar2FileResult& f : s.verify.files) {
            // Only files that are not ok are listed, as damaged or missing, with their block
            // counts.
            if (f.state == Par2FileState::Ok) continue;
            ctx.out << f.name << ": " << (f.state == Par2FileState::Damaged ? "damaged" : "missing") << " ("
                    << f.blocksNeeded << " blocks)\n";
        }
    // postProcessFinish works on the check result, and its ok() decides the exit code.
    const TPostProcessResult r = postProcessFinish(o, check, {});
    ctx.out << r.line() << '\n';
    return r.ok() ? kExitOk : kExitFailure;
}

int runPar2(Context& ctx) {
    Args args(ctx.args, {}, {});
    // The first positional must be the action word; need reports it as missing otherwise.
    const std::string& action = args.need(0, "an action (verify, repair)");
    if (action == "verify") return runPar2Verify(ctx, args);
    if (action == "repair") return runPar2Repair(ctx, args);
    throw UsageError("unknown action \"" + action + "\"");
}

QOR_CLI_COMMAND("par2", "check a folder against its PAR 2.0 set",
                "Usage: qor-cli par2 verify FOLDER [PAR2FILE]\n"
                "       qor-cli par2 repair FOLDER\n"
                "\n"
                "Checks the files of a PAR 2.0 set in FOLDER: each file's MD5, and for a\n"
                "damaged file its slices, to count the blocks a repair needs. A missing\n"
                "file is looked for under other names in FOLDER. PAR2FILE is the set's\n"
                "index (default: the .par2 files in FOLDER); the .par2 files beside it\n"
                "give the recovery blocks available. Prints one line per file (ok,\n"
                "damaged (N blocks), missing (N blocks), renamed (found as NAME)), then\n"
                "the blocks needed and available. Exit code 0 when all files are ok,\n"
                "1 when a repair is needed or the check failed.\n"
                "\n"
                "repair: checks every set in FOLDER the same way, puts files found under\n"
                "other names back under their own, repairs the damaged ones with the par2\n"
                "program and checks them again. Prints what was not whole, then one line:\n"
                "verified, repaired (N blocks) or failed: REASON. Exit code 0 when every\n"
                "set is whole at the end, 1 otherwise.\n",
                runPar2);

}  // namespace
}  // namespace qor::cli
