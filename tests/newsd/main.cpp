// newsd as a program: serves a folder of articles on 127.0.0.1 until it is
// interrupted. Prints the port it bound on the first line of its output.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "newsd/NewsServer.h"

namespace {

// Printed whole to standard output for --help, and after the message on standard error for a
// missing value or an unknown option; other errors print only their own line.
const char* const kUsage =
    "Usage: newsd [--port N] [--data DIR] [--tls-cert PEM --tls-key PEM]\n"
    "             [--user NAME --password-file FILE] [--no-posting]\n"
    "             [--no-compress | --refuse-compress]\n"
    "             [--synthetic-group NAME COUNT]... [--groups PREFIX COUNT] [--slow-articles MS]\n"
    "             [--latency MS]\n"
    "\n"
    "Serves the articles of DIR (one subfolder per newsgroup, one file per\n"
    "article named by its number) on 127.0.0.1. Port 0 (the default) lets the\n"
    "system choose; the port is printed on the first line. Runs until SIGINT\n"
    "or SIGTERM. COMPRESS DEFLATE is offered and taken unless --no-compress\n"
    "(not listed) or --refuse-compress (listed, answered 403).\n"
    "--synthetic-group adds a group of COUNT articles whose overview lines are\n"
    "made on the fly (binary posts in yEnc parts); only GROUP, LIST and XOVER\n"
    "serve it.\n"
    "--groups adds COUNT empty groups PREFIX.000001 and on, for a long LIST.\n"
    "--slow-articles sends every article in pieces of 4 KB, MS milliseconds\n"
    "apart (a download that is still running when its picture is taken).\n"
    "--latency holds the first byte of every reply MS milliseconds after its\n"
    "command arrived (and the greeting after the connection), as a link with\n"
    "that round trip would; commands sent back to back share the wait.\n";

}  // namespace

int main(int argc, char** argv) {
    qor::newsd::Options options;
    std::string data;
    // Group requests are only collected while parsing, then applied once the server exists,
    // because NewsServer is built from the finished options.
    std::vector<std::pair<std::string, int64_t>> synthetic, listed;
    int slowArticlesMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument by advancing i, so the loop never sees it as an option; with
        // none left it ends the whole program with status 2 rather than returning to the loop.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "newsd: " << a << " needs a value\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--port") {
            const auto p = qor::parseInt32(value());
            // Port 0 is accepted and lets the system pick; the port actually bound is read back
            // from the server after start and printed.
            if (!p || *p < 0 || *p > 65535) {
                std::cerr << "newsd: --port needs a number from 0 to 65535\n";
                return 2;
            }
            options.port = *p;
        } else if (a == "--data") {
            data = value();
        } else if (a == "--tls-cert") {
            // Giving a certificate is what turns TLS on; the key may come before or after it,
            // because the pairing is only checked once every argument is read.
            options.certFile = value();
            options.tls = true;
        } else if (a == "--tls-key") {
            options.keyFile = value();
        } else if (a == "--user") {
            options.userName = value();
        } else if (a == "--password-file") {
            std::string text;
            const std::string path = value();
            // An unreadable password file exits with 1, not 2, which sets it apart from a usage
            // error.
            if (!qor::readWholeFile(path, text).ok()) {
                std::cerr << "newsd: cannot read " << path << '\n';
                return 1;
            }
            // Only the first line becomes the password, so a newline at the end of the file is not
            // part of it; an empty file gives an empty password.
            options.password = qor::splitLines(text).empty() ? "" : qor::splitLines(text)[0];
        } else if (a == "--synthetic-group") {
            const std::string name = value();
            const auto count = qor::parseInt64(value());
            if (name.empty() || !count || *count < 0) {
                std::cerr << "newsd: --synthetic-group needs a name and a count of 0 or more\n";
                return 2;
            }
            synthetic.emplace_back(name, *count);
        } else if (a == "--groups") {
            const std::string prefix = value();
            const auto count = qor::parseInt64(value());
            // Example: --groups big 3 later adds big.000001, big.000002 and big.000003 to the
            // server.
            if (prefix.empty() || !count || *count < 0 || *count > 99999999) {
                std::cerr << "newsd: --groups needs a prefix and a count from 0 to 99999999\n";
                return 2;
            }
            listed.emplace_back(prefix, *count);
        } else if (a == "--slow-articles") {
            const auto ms = qor::parseInt32(value());
            // The lower bound is 1 because slowArticlesMs at 0 means no trickling when the fault
            // is added below.
            if (!ms || *ms < 1 || *ms > 60000) {
                std::cerr << "newsd: --slow-articles needs milliseconds from 1 to 60000\n";
                return 2;
            }
            slowArticlesMs = *ms;
        } else if (a == "--latency") {
            const auto ms = qor::parseInt32(value());
            // Unlike --slow-articles, 0 is allowed here.
            if (!ms || *ms < 0 || *ms > 60000) {
                std::cerr << "newsd: --latency needs milliseconds from 0 to 60000\n";
                return 2;
            }
            options.latencyMs = *ms;
        } else if (a == "--no-posting") {
            options.postingAllowed = false;
        } else if (a == "--no-compress") {
            options.offerCompress = false;
        } else if (a == "--refuse-compress") {
            options.refuseCompress = true;
        } else {
            std::cerr << "newsd: unknown option " << a << "\n\n" << kUsage;
            return 2;
        }
    }
    if (options.tls && options.keyFile.empty()) {
        std::cerr << "newsd: --tls-cert needs --tls-key\n";
        return 2;
    }

    // SIGINT and SIGTERM are blocked before the server exists, so threads it starts inherit the
    // mask and the signals stay pending for sigwait below instead of ending the process or
    // reaching a worker thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread inherits this

    try {
        qor::newsd::NewsServer server(options);
        if (!data.empty()) {
            // The count goes to standard error so that standard output keeps the port as its first
            // line.
            const int n = server.loadFolder(data);
            std::cerr << "newsd: " << n << " articles from " << data << '\n';
        }
        for (const auto& [name, count] : synthetic) server.addSyntheticGroup(name, count);
        for (const auto& [prefix, count] : listed)
            for (int64_t i = 1; i <= count; ++i) {
                char number[32];
                // At least six digits, zero padded: i = 42 gives .000042, while 1234567 gives
                // .1234567 with no padding; 32 bytes hold any int64 value.
                std::snprintf(number, sizeof number, ".%06lld", static_cast<long long>(i));
                server.addGroup(prefix + number);
            }
        // ARTICLE replies go out in 4096-byte pieces with the given pause between them; the fault
        // is added only when the option was given.
        if (slowArticlesMs > 0) server.addFault(qor::newsd::Fault::trickle("ARTICLE", 4096, slowArticlesMs, -1));
        server.start();
        // std::endl flushes, so a parent reading through a pipe sees the port at once rather than
        // when the buffer fills.
        std::cout << server.port() << std::endl;
        int sig = 0;
        // Returns once either blocked signal arrives; which one it was is not used.
        sigwait(&stopSignals, &sig);
        server.stop();
    } catch (const std::exception& e) {
        // Failures while building the server, loading the folder or starting end here with status
        // 1.
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
