/*
 * Implements the extract command as a manual extraction job on the runner's extraction queue,
 * where decode works on the files directly. The job's onFinished callback hands the finished job
 * to an ExtractionOutcome, which prints the results after the runner has run.
 */
#include <memory>
#include <ostream>

#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "jobs/Job_ExtractManual.h"

namespace qor::cli {
namespace {

int runExtract(Context& ctx) {
    Args args(ctx.args, {"-o", "--output"}, {"--all"});
    if (args.positional().empty()) throw UsageError("Missing article file");
    CliRunner run(ctx);
    // The folder comes from -o, else --output, else the settings' attDestPath.
    const std::string dest = args.value("-o").value_or(args.value("--output").value_or(run.settings().attDestPath));
    if (dest.empty()) throw UsageError("Empty output folder: give -o DIR or set AttDestPath");
    // Every file is checked before any job exists, so one missing file stops the command before
    // anything is written.
    for (const std::string& f : args.positional())
        if (!fileExists(f)) throw EQorError("No such file: " + f);

    auto job = std::make_unique<TJob_ExtractManual>(run.extractQueue(), args.positional(), dest);
    if (!args.has("--all")) {
        job->extraction.includeMasks = run.includeMasks();
        job->extraction.excludeMasks = run.excludeMasks();
    }
    ExtractionOutcome outcome;
    // outcome is captured by reference and lives until after run.run() returns and the report is
    // printed.
    job->onFinished = [&outcome](TJob_ExtractManual& j) { outcome.take(j); };
    run.add(std::move(job));
    const bool whole = run.run();
    // report is called first and so always prints; success needs both its result and the runner's.
    return outcome.report(ctx) && whole ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("extract", "decode article files through the extraction queue (a manual extraction job)",
                "Usage: qor-cli [--data DIR] extract FILE... [-o DIR] [--all]\n"
                "\n"
                "Runs a manual extraction job: the article files (\".nws\", \".eml\": raw\n"
                "articles with headers), in the order given, are read as one stream by the\n"
                "extraction queue and their attachments written into DIR (default: the\n"
                "download folder of the settings). The files themselves stay.\n"
                "\n"
                "  -o DIR   output folder\n"
                "  --all    ignore the attachment include/exclude lists of the data folder\n"
                "\n"
                "Prints one line per written file as decode does: status (complete,\n"
                "incomplete or damaged), size in bytes, path; problems go to stderr. Exit 0\n"
                "when every file is complete, 1 otherwise (also when nothing was decoded).\n",
                runExtract);

}  // namespace
}  // namespace qor::cli
