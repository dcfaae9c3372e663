/*
 * Implements the "unpack" command: it extracts a whole RAR set into a folder through
 * extractSetHeadless and prints a per-member report followed by one outcome line. A static
 * initializer switches download post-processing to the same unpacker when this file is loaded.
 */
#include <iostream>

#include "cli/Cli.h"
#include "download/PostProcess.h"
#include "common/FileTools.h"
#include "unpacker/PostProcessUnpacker.h"
#include "unpacker/QorpakHeadless.h"
#include "unpacker/VolumeSet.h"

namespace qor::cli {
namespace {

// Post-processing after downloads unpacks through the same engine.
const bool kUnpackerSet = [] {
    // Runs during static initialization, before main; the lambda's result is stored only so that
    // the call happens.
    useQorpakForPostProcessing();
    return true;
}();

int runUnpack(Context& ctx) {
    Args args(ctx.args, {"--to", "--password"}, {});
    args.expectPositional(1, 1);
    const std::string& archive = args.positional()[0];
    const std::optional<std::string> dest = args.value("--to");
    // Both a missing --to and an empty one are usage errors.
    if (!dest || dest->empty()) throw UsageError("--to DIR is missing");
    // A missing archive is a failure outcome on stdout with exit 1, not a usage error.
    if (!fileExists(archive)) {
        ctx.out << "failed: no such file: " << archive << '\n';
        return kExitFailure;
    }
    // A given --password takes precedence; otherwise the password written in the archive's file
    // name is used.
    std::string password = args.value("--password").value_or(passwordFromFileName(archive));

    const THeadlessOutcome r = extractSetHeadless(archive, *dest, std::move(password), ctx.out, ctx.err,
                                                  kUnRARLibrary, &ctx.err);
    if (r.ok) {
        // For example, r.files of 1 prints "unpacked 1 file", and 3 prints "unpacked 3 files".
        ctx.out << "unpacked " << r.files << (r.files == 1 ? " file" : " files") << " into " << *dest << '\n';
        return kExitOk;
    }
    // The reason is picked in this order: missing password, wrong password, the extractor's own
    // error text, then the generic incomplete-unpack message.
    ctx.out << "failed: "
            << (r.passwordMissing ? "a password is needed"
                : r.passwordWrong ? "wrong password"
                : !r.error.empty() ? r.error
                                   : "not every member was unpacked")
            << '\n';
    return kExitFailure;
}

QOR_CLI_COMMAND("unpack", "extract a RAR set (Qorpak without a window)",
                "Usage: qor-cli unpack ARCHIVE --to DIR [--password P]\n"
                "\n"
                "Extracts the whole RAR set ARCHIVE belongs to (any volume of it may be\n"
                "given) into DIR, with Qorpak's rules: member names that would leave DIR\n"
                "and links are refused, an existing file is never replaced. Without\n"
                "--password, a password written in the file name as {{password}} is used.\n"
                "Prints one line per member (OK, PRESENT, REFUSED, FAILED, ABORTED), then\n"
                "the outcome: \"unpacked N files into DIR\" or \"failed: REASON\" (among them\n"
                "\"a password is needed\" and \"wrong password\"). Progress and the error log\n"
                "go to stderr. Exit 0 when every member was unpacked or already present,\n"
                "1 otherwise.\n",
                runUnpack);

}  // namespace
}  // namespace qor::cli
