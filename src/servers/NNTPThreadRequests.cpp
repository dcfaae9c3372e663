// What a worker does for each kind of request: connecting, retrying, and
// the NNTP exchanges, with every report going to the main thread.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "articles/MessageComposer.h"
#include "cache/ArticleCache.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "config/HomePath.h"
#include "servers/NNTPThread.h"
#include "transport/NNTPConnection.h"

namespace qor {

namespace {

// Retry pauses (see retryPause) start from a base of 10 s plus random_.below(5000) plus any extra.
// The base doubles for each retry after the first, with at most five doublings, and a pause never
// exceeds 300000 ms.
constexpr int kRetryBaseMillis = 10000;
constexpr int kRetryRandomMillis = 5000;
constexpr int kRetryMaxMillis = 300000;  // growing pauses stop here
// Search retries pass kXpatPauseMillis - kRetryBaseMillis, which is 5000 ms, as the extra, so
// their first pause starts at 15 s plus the random part.
constexpr int kXpatPauseMillis = 15000;
constexpr int kArticleBufferBytes = 256 * 1024;
// An article's byte limit is three times its listed size plus this 1 MiB; for 500000 listed bytes
// that is 2548576.
constexpr int64_t kArticleSlackBytes = 1 << 20;  // on top of three times the listed size

// Always takes four values. A format with fewer conversions gets zeros for the rest, which
// snprintf ignores, and a result longer than 127 characters is cut.
std::string format(const char* fmt, long long a, long long b, long long c, long long d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

// Returns true, leaving last unchanged, when less than 200 ms have passed since last; otherwise it
// moves last to now. Callers start last at the current time, so the first report comes no sooner
// than 200 ms in.
bool throttled(SteadyTime& last, SteadyTime now) {
    if (now - last < Millis(200)) return true;
    last = now;
    return false;
}

// Names the article by message id when it has one, else by number; a listed size of 0 or less is
// reported as no size listed.
std::string refusedAsDamaged(const std::string& messageId, int64_t number, int64_t limit, int64_t listed) {
    return "Article " + (messageId.empty() ? "number " + std::to_string(number) : "<" + messageId + ">") +
           " refused as damaged: over " + std::to_string(limit) + " bytes (" +
           (listed > 0 ? "its listing states " + std::to_string(listed) : std::string("no size listed")) + ")";
}

// The XPAT pattern that finds the other parts of a stored subject.
std::string searchPattern(const std::string& subject) {
    std::string p;
    for (char c : subject) {
        switch (c) {
            case ' ': p += '?'; break;
            case '*': p += "\\*"; break;
            case '?': p += "\\?"; break;
            case '[': p += "\\["; break;
            case '\\': p += "\\\\"; break;
            case kPartMarker: p += "(*/*)"; break;
            default: p += c;
        }
    }
    return p;
}

}  // namespace

// Dispatches on the request's dynamic type. A message request gets the cache path of its article,
// or an empty name, in FileName; a type not listed here raises EQorError.
void TNNTPThread::executeRequest(TRequest& request) {
    if (auto* r = dynamic_cast<TRequest_GetGroupList*>(&request)) return doGroupList(*r);
    if (auto* r = dynamic_cast<TRequest_GetGroupInfo*>(&request)) return doGroupInfo(*r);
    if (auto* r = dynamic_cast<TRequest_GetMsgHeaders*>(&request)) return doHeaders(*r);
    if (auto* r = dynamic_cast<TRequest_GetMsg*>(&request)) {
        r->FileName = getMessage(*r, "Download message", r->Subject, r->CacheFolder, r->FileGroup, r->MessageId,
                                 r->GroupToSelect, r->ArticleNumber, r->Size);
        return;
    }
    if (auto* r = dynamic_cast<TRequest_GetGroupHeaders*>(&request)) return doGroupHeaders(*r);
    if (auto* r = dynamic_cast<TRequest_SearchXPAT*>(&request)) return doXpat(*r);
    if (auto* r = dynamic_cast<TRequest_DownloadPart*>(&request)) return doDownloadPart(*r);
    if (auto* r = dynamic_cast<TRequest_SearchPart*>(&request)) return doSearchPart(*r);
    if (auto* r = dynamic_cast<TRequest_PostMessage*>(&request)) return doPost(*r);
    throw EQorError("Unknown request in ExecuteRequest");
}

// Drops an open connection whose TLS use, host, port, timeout, user name or password no longer
// match the server settings, so the next connect uses the current ones. The timeout is clamped to
// INT32_MAX milliseconds to fit the connection's int.
void TNNTPThread::ensureConnected() {
    TNNTPConnection& c = *connection_;
    const int timeoutMs = static_cast<int>(std::min<int64_t>(def_.timeoutMillis(), INT32_MAX));
    if (c.useTLS != def_.Secure || !iequals(c.host, def_.Host) || c.port != def_.Port || c.timeout != timeoutMs ||
        !iequals(c.userName, def_.UserName) || !iequals(c.password, def_.Password))
        c.disconnect();
    // Clears the status text and honours a pending cancel before any network work, even when the
    // connection is already open.
    reportStatus("");
    checkCancel();
    if (c.connected()) return;
    // Settings are copied only when disconnected, so an open, matching connection is reused as it
    // is.
    c.useTLS = def_.Secure;
    c.host = def_.Host;
    c.port = def_.Port;
    c.timeout = timeoutMs;
    c.userName = def_.UserName;
    c.password = def_.Password;
    c.tls.allowUntrusted = def_.AllowUntrusted;
    c.tls.pinSha256 = def_.PinSHA256;
    // Each failed connect goes to retryAfter, which disconnects and then either pauses and lets
    // the loop try again or asks for a rethrow. EAbort is caught first, so a cancel is never
    // treated as a network failure.
    for (;;) {
        checkCancel();
        try {
            c.connect();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& e) {
            if (retryAfter(std::current_exception())) throw;
            log(std::string("-- ") + e.what());
        }
    }
}

// Returns false without pausing once retries_ has reached TimeoutRetries; otherwise it counts the
// retry, logs and shows it, and sleeps. A failing status report other than EAbort is ignored so
// the pause still happens. The checkCancel after the sleep raises EAbort when the sleep was cut
// short by a cancel.
bool TNNTPThread::retryPause(const std::string& reason, int extraMillis) {
    if (retries_ >= def_.TimeoutRetries) return false;
    ++retries_;
    const std::string text =
        "retry " + std::to_string(retries_) + " of " + std::to_string(def_.TimeoutRetries) + ": " + reason;
    log("-- " + text);
    try {
        reportStatus(text);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
    }
    // A configured override replaces the growing pause with a fixed one.
    if (def_.RetryPauseOverrideMs > 0) {
        pause(Millis(def_.RetryPauseOverrideMs));
    } else {
        // A server that fails every time is asked ever less often, up to a cap.
        const int64_t base =
            kRetryBaseMillis + static_cast<int64_t>(random_.below(kRetryRandomMillis)) + extraMillis;
        // Worked example with a random part of 2000 and no extra: retry 1 waits 12000 ms and retry
        // 3 waits 48000. Retry 6 and later would be 384000 and are capped at 300000.
        const int64_t grown = base << std::min(retries_ - 1, 5);
        pause(Millis(std::min<int64_t>(grown, kRetryMaxMillis)));
    }
    checkCancel();
    return true;
}

// True means the caller rethrows; false means it tries again after the pause already taken. The
// connection is dropped first in every case. Closed connections, timeouts and socket errors are
// retried while retries remain, and a 400 reply is too, with 5000 ms more pause. TLS errors,
// over-long lines, other NNTP replies and any other exception end the request at once.
bool TNNTPThread::retryAfter(const std::exception_ptr& failure) {
    disconnect();
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionClosedGracefully& e) {
        return !retryPause(e.what(), 0);
    } catch (const ETimeoutError& e) {
        return !retryPause(e.what(), 0);
    } catch (const ETlsError&) {
        return true;  // a refused certificate stays refused, a TLS port stays one
    } catch (const ELineTooLongError&) {
        return true;
    } catch (const ESocketError& e) {
        return !retryPause(e.what(), 0);
    } catch (const ENNTPError& e) {
        if (e.code() != 400) return true;
        return !retryPause(e.what(), 5000);
    } catch (...) {
        return true;
    }
}

// Unlike retryAfter, true here means try again. A closed connection or timeout returns false, so
// the caller ends the search with what it has. A 400 reply is retried with the search pause while
// retries remain and is rethrown after that, as is any other NNTP reply; exceptions of other types
// pass out unhandled.
bool TNNTPThread::xpatRetry(const std::exception_ptr& failure) {
    disconnect();
    try {
        std::rethrow_exception(failure);
    } catch (const EConnectionClosedGracefully&) {
        return false;
    } catch (const ETimeoutError&) {
        return false;
    } catch (const ENNTPError& e) {
        if (e.code() != 400 || !retryPause(e.what(), kXpatPauseMillis - kRetryBaseMillis)) throw;
        return true;
    }
}

// Runs on the main thread through syncCall, so the worker waits until the batch is taken. Without
// OnLines, a group-headers request collects the lines in AllLines and any other request drops
// them. Lines is cleared either way, so no batch is delivered twice.
void TNNTPThread::deliverLines(TLinesRequest& r) {
    syncCall([&] {
        if (r.OnLines) {
            r.OnLines(r);
        } else if (auto* h = dynamic_cast<TRequest_GetGroupHeaders*>(&r)) {
            // Nobody takes them as they come: the job reads the whole package when done.
            for (std::string& line : r.Lines) h->AllLines.push_back(std::move(line));
        }
        r.Lines.clear();
    });
}

// Returns the cache path of the stored article. The name is empty when there is neither a message
// id nor a group with a positive number, when the server does not return the article, or when it
// is refused as too large. Recoverable failures restart the whole exchange through retryAfter; the
// rest leave by exception.
std::string TNNTPThread::getMessage(TRequest& request, const std::string& status, const std::string& detail,
                                    const std::string& cacheFolder, const std::string& fileGroup,
                                    std::string messageId, const std::string& group, int64_t number, int64_t size) {
    TNNTPConnection& c = *connection_;
    for (;;) {
        std::string claimed;
        try {
            ensureConnected();
            reportAction(status, detail);
            log("-- Message requested");
            if (messageId.empty() && (group.empty() || number <= 0)) return "";
            if (!group.empty()) c.selectGroup(group);
            // Without a listed size, XOVER for the number supplies the message id and size used
            // for the file name and the limit; an unparsable line leaves both as they were.
            if (size == 0 && number > 0) {
                const std::string line = c.xoverOne(number);
                OverviewLine ov;
                if (!line.empty() && parseOverviewLine(line, ov)) {
                    messageId = std::string(ov.messageId);
                    size = ov.bytes;
                }
            }
            checkCancel();
            const std::string path = articleCacheFileName(cacheFolder, def_.Name, fileGroup, number, messageId);
            // Two workers of any servers never write the same article file.
            for (;;) {
                checkCancel();
                // Polls once a second until the claim succeeds, checking for cancel around each
                // sleep.
                if (claimFile(path)) break;
                pause(Millis(1000));
                checkCancel();
            }
            // Remembered so the outer handler releases the claim when a later step throws.
            claimed = path;
            // An article already stored under this name is returned without asking the server.
            if (TArticleCache::stored(path)) {
                log("-- Message got");
                releaseClaim();
                return path;
            }
            ensureDir(extractFileDir(path));
            // Written under a temporary name: a half article never looks complete.
            TBufferedWriteFile out;
            out.openAtomic(path, kArticleBufferBytes, 0644, Durability::NoSync);
            SteadyTime last = clock_.now();
            int64_t nextLook = 0;
            // Cancel is checked on every progress call. The percent is taken against the larger of
            // received and expected, so it stays at 100 once more than expected has arrived:
            // 150000 received of 100000 expected shows 100. Without an expected size the byte
            // count is shown instead.
            c.onArticleProgress = [&](int64_t received, int64_t expected) {
                checkCancel();
                // The clock is asked every 64 KiB, not on each of the thousands of lines.
                if (received < nextLook) return;
                nextLook = received + 65536;
                if (throttled(last, clock_.now())) return;
                if (expected > 0)
                    reportProgress("", static_cast<int>(received * 100 / std::max(received, expected)));
                else
                    reportProgress(formatCount(received), 0);
            };
            // An article far beyond its listed size never ends or is not the
            // one listed: either way it is damaged, and must not fill the disk.
            // The setting bounds every article, so a listing that states an
            // absurd size cannot lift the limit either.
            int64_t limit = maxArticleBytes_, listed = 0;
            // listed becomes size * 3 + kArticleSlackBytes unless either step overflows, and it
            // replaces the setting only when there is none or it is smaller. With no setting and
            // 500000 listed, the limit is 2548576; with a 1000000 setting the same article keeps
            // 1000000. Without a listed size, the setting alone applies.
            if (size > 0 && !__builtin_mul_overflow(size, int64_t{3}, &listed) &&
                !__builtin_add_overflow(listed, kArticleSlackBytes, &listed) && (limit <= 0 || listed < limit))
                limit = listed;
            bool got;
            try {
                // A positive number is fetched by number in the group selected above, otherwise by
                // message id.
                got = number > 0 ? c.articleByNumber(number, size, out, limit)
                                 : c.articleById(messageId, size, out, limit);
            } catch (const EArticleTooLargeError& e) {
                c.onArticleProgress = nullptr;
                out.discard();
                releaseClaim();
                const std::string text = refusedAsDamaged(messageId, number, e.limit(), size);
                log("** " + text);
                request.Errors.push_back(text);
                return "";
            } catch (...) {
                c.onArticleProgress = nullptr;
                throw;
            }
            c.onArticleProgress = nullptr;
            if (got) {
                out.close();
                log("-- Message got");
            } else {
                // An article the server did not return has its temporary file discarded, so
                // nothing appears under its name.
                out.discard();
            }
            releaseClaim();
            return got ? path : "";
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            // Released before retrying so the next attempt, or another worker, can claim the path.
            if (!claimed.empty()) releaseClaim();
            if (retryAfter(std::current_exception())) throw;
        }
    }
}

// Lines reach the main thread in batches of 400 with a running count, then the remainder at the
// end. A retry restarts the list and the count from zero; batches delivered before the failure
// have already been taken. The callback is cleared on every exit because it refers to this frame.
void TNNTPThread::doGroupList(TRequest_GetGroupList& r) {
    TNNTPConnection& c = *connection_;
    for (;;) {
        try {
            ensureConnected();
            reportAction("Download list of newsgroups", "");
            r.Lines.clear();
            int64_t count = 0;
            c.onListLine = [&](std::string_view line) {
                checkCancel();
                r.Lines.emplace_back(line);
                ++count;
                if (r.Lines.size() >= 400) {
                    reportProgress(formatCount(count) + " newsgroups so far", 0);
                    deliverLines(r);
                }
            };
            c.listGroups();
            c.onListLine = nullptr;
            deliverLines(r);
            log("-- Newsgroup list got");
            return;
        } catch (const EAbort&) {
            c.onListLine = nullptr;
            throw;
        } catch (const std::exception&) {
            c.onListLine = nullptr;
            if (retryAfter(std::current_exception())) throw;
        }
    }
}

// Stores the count and the first and last article numbers the server reports for the group.
void TNNTPThread::doGroupInfo(TRequest_GetGroupInfo& r) {
    for (;;) {
        try {
            ensureConnected();
            reportAction("Fetching group info", r.Group);
            const GroupReply g = connection_->groupInfo(r.Group);
            r.Count = g.count;
            r.First = g.first;
            r.Last = g.last;
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception&) {
            if (retryAfter(std::current_exception())) throw;
        }
    }
}

// HeaderLines is emptied on each attempt so a retry does not duplicate lines. Returns with no
// lines when neither a message id nor a group with a positive number is given, and a positive
// number takes precedence over the id. A header the server lacks returns normally, only without
// the log line.
void TNNTPThread::doHeaders(TRequest_GetMsgHeaders& r) {
    TNNTPConnection& c = *connection_;
    for (;;) {
        try {
            r.HeaderLines.clear();
            ensureConnected();
            reportAction("Download message headers", displaySubject(r.Subject));
            std::string id = r.MessageId;
            if (id.empty() && (r.Group.empty() || r.ArticleNumber <= 0)) return;
            if (!r.Group.empty()) c.selectGroup(r.Group);
            c.onHeadLine = [&](std::string_view line) {
                checkCancel();
                r.HeaderLines.emplace_back(line);
            };
            const bool found = r.ArticleNumber > 0 ? c.headByNumber(r.ArticleNumber) : c.headById(id);
            c.onHeadLine = nullptr;
            if (found) log("-- Message headers got");
            return;
        } catch (const EAbort&) {
            c.onHeadLine = nullptr;
            throw;
        } catch (const std::exception&) {
            c.onHeadLine = nullptr;
            if (retryAfter(std::current_exception())) throw;
        }
    }
}

// Batches go to the main thread at most every 200 ms through throttled, plus the rest at the end.
// The percent is the count against the larger of expected and count: 500 of 2000 shows 25. Each
// attempt clears Lines, AllLines and AllLineCount so a retry rebuilds the package.
void TNNTPThread::doGroupHeaders(TRequest_GetGroupHeaders& r) {
    TNNTPConnection& c = *connection_;
    for (;;) {
        try {
            ensureConnected();
            reportAction("Download group headers", formatCount(r.Last - r.First + 1) + " of " + r.Group);
            r.Lines.clear();
            r.AllLines.clear();
            r.AllLineCount = 0;
            c.selectGroup(r.Group);
            SteadyTime last = clock_.now();
            c.onXOverLine = [&](std::string_view line, int64_t expected) {
                checkCancel();
                r.Lines.emplace_back(line);
                ++r.AllLineCount;
                if (throttled(last, clock_.now())) return;
                const int64_t want = std::max(expected, r.AllLineCount);
                reportProgress(formatCount(r.AllLineCount) + " headers got",
                               static_cast<int>(want > 0 ? r.AllLineCount * 100 / want : 0));
                deliverLines(r);
            };
            c.xoverRange(r.First, r.Last);
            c.onXOverLine = nullptr;
            deliverLines(r);
            log("-- Headers got");
            return;
        } catch (const EAbort&) {
            c.onXOverLine = nullptr;
            throw;
        } catch (const std::exception&) {
            c.onXOverLine = nullptr;
            if (retryAfter(std::current_exception())) throw;
        }
    }
}

// Searches the subject header over the whole group (range 1-) with r.Pattern as given. When
// xpatRetry returns false, the lines found so far are delivered and the request ends normally.
// LineCount restarts at zero on each attempt.
void TNNTPThread::doXpat(TRequest_SearchXPAT& r) {
    TNNTPConnection& c = *connection_;
    for (;;) {
        try {
            ensureConnected();
            reportAction("XPAT-search in " + r.Group, "\"" + r.SearchText + "\"");
            r.LineCount = 0;
            r.Lines.clear();
            c.selectGroup(r.Group);
            SteadyTime last = clock_.now();
            c.onXPatLine = [&](std::string_view line) {
                checkCancel();
                r.Lines.emplace_back(line);
                ++r.LineCount;
                if (throttled(last, clock_.now())) return;
                reportProgress(formatCount(r.LineCount) + " headers got", 0);
                deliverLines(r);
            };
            c.xpat("subject", "1-", r.Pattern);
            c.onXPatLine = nullptr;
            deliverLines(r);
            log("-- Headers got");
            return;
        } catch (const EAbort&) {
            c.onXPatLine = nullptr;
            throw;
        } catch (const std::exception&) {
            c.onXPatLine = nullptr;
            if (!xpatRetry(std::current_exception())) {
                deliverLines(r);  // the search ends with what it has
                return;
            }
        }
    }
}

// Tries the copies of the part in order and stops at the first one stored. A group index outside
// Groups gives no group, so that copy is fetched without selecting one. When every copy fails, the
// last attempt leaves FileName empty; FileIndex is shown counting from 1.
void TNNTPThread::doDownloadPart(TRequest_DownloadPart& r) {
    const std::string status = format("Download [Article %lld/%lld] [Part %lld/%lld]", r.FileIndex + 1LL,
                                      r.FileCount, r.PartNumber, r.PartCount);
    for (const TDLPartInfo& alt : r.Alternatives) {
        const std::string group = (alt.GroupIndex >= 0 && static_cast<size_t>(alt.GroupIndex) < r.Groups.size())
                                      ? r.Groups[static_cast<size_t>(alt.GroupIndex)]
                                      : std::string();
        r.FileName = getMessage(r, status, displaySubject(r.Subject), r.CacheFolder, r.FileGroup, alt.MessageId,
                                group, alt.ArticleNumber, alt.Bytes);
        if (!r.FileName.empty()) return;
    }
}

// Searches each group for articles with this subject, part number and part count. It then
// downloads the first candidate whose overview parses and whose sender matches Sender, when Sender
// is set. A group that cannot be selected yields no candidates, and a search ended by xpatRetry
// keeps the matches found so far.
void TNNTPThread::doSearchPart(TRequest_SearchPart& r) {
    TNNTPConnection& c = *connection_;
    const std::string pattern = searchPattern(r.Subject);
    const std::string status = format("Download [Article %lld/%lld] [Part %lld/%lld]", r.FileIndex + 1LL,
                                      r.FileCount, r.PartNumber, r.PartCount);
    for (const std::string& group : r.Groups) {
        // A stored part ends the search, which also returns at once when FileName is already set
        // on entry.
        if (!r.FileName.empty()) return;
        std::vector<int64_t> candidates;
        for (;;) {
            try {
                // Emptied on each attempt so matches from a failed search are not counted twice.
                candidates.clear();
                ensureConnected();
                reportAction(format("Searching part %lld in ", r.PartNumber, 0, 0, 0) + group,
                             displaySubject(r.Subject));
                if (c.trySelectGroup(group)) {
                    c.onXPatLine = [&](std::string_view line) {
                        checkCancel();
                        NumberedLine n;
                        if (!parseNumberedLine(line, n)) return;
                        const SplitSubject s = splitPartMarker(n.value);
                        // The subject is compared ignoring case, and the parsed part and total
                        // must equal the request's exactly.
                        if (iequals(s.subject, r.Subject) && s.total == r.PartCount && s.part == r.PartNumber)
                            candidates.push_back(n.number);
                    };
                    c.xpat("subject", "1-", pattern);
                    c.onXPatLine = nullptr;
                }
                break;
            } catch (const EAbort&) {
                c.onXPatLine = nullptr;
                throw;
            } catch (const std::exception&) {
                c.onXPatLine = nullptr;
                if (!xpatRetry(std::current_exception())) break;
            }
        }
        for (int64_t number : candidates) {
            std::string sender, messageId;
            int64_t size = 0;
            bool haveInfo = false;
            // Each candidate's overview is fetched by number in its group; a failure that
            // retryAfter gives up on ends the whole request.
            for (;;) {
                try {
                    ensureConnected();
                    reportAction("Searching article info", displaySubject(r.Subject));
                    c.selectGroup(group);
                    const std::string line = c.xoverOne(number);
                    OverviewLine ov;
                    if (!line.empty() && parseOverviewLine(line, ov)) {
                        sender = std::string(ov.from);
                        messageId = std::string(ov.messageId);
                        size = ov.bytes;
                        haveInfo = true;
                    }
                    break;
                } catch (const EAbort&) {
                    throw;
                } catch (const std::exception&) {
                    if (retryAfter(std::current_exception())) throw;
                }
            }
            if (!haveInfo) continue;
            if (!r.Sender.empty() && !iequals(r.Sender, sender)) continue;
            // Fetched by message id with no group or number, using the overview's size for the
            // limit.
            r.FileName = getMessage(r, status, displaySubject(r.Subject), r.CacheFolder, r.FileGroup, messageId, "",
                                    0, size);
            if (!r.FileName.empty()) return;
        }
    }
}

// Composes the article into a private temporary file, then posts it once. Only connecting is
// retried, and a failed post leaves MessageId empty.
void TNNTPThread::doPost(TRequest_PostMessage& r) {
    r.MessageId.clear();
    TMessageComposer composer(clock_);
    // With both a name and an address, From is "Name" <address>; otherwise it is whichever one is
    // set, possibly empty.
    if (!r.SenderName.empty() && !r.SenderAddress.empty())
        composer.From = "\"" + r.SenderName + "\" <" + r.SenderAddress + ">";
    else
        composer.From = r.SenderName.empty() ? r.SenderAddress : r.SenderName;
    composer.Newsgroups = r.Newsgroups;
    composer.References = r.References;
    composer.Subject = r.Subject;
    composer.Newsreader = r.Newsreader;
    composer.Body = r.Body;
    composer.Attachments = r.Attachments;
    // Each coding step can be cancelled; the file's percent is shown, and the request's own
    // callback runs on the main thread.
    composer.onProgress = [&](TMessageComposer&, int overall, int filePercent, const std::string& file) {
        checkCancel();
        reportProgress("Coding " + extractFileName(file), filePercent);
        syncCall([&] {
            if (r.OnPostProgress) r.OnPostProgress(r, overall, filePercent, file);
        });
    };
    reportAction("Coding message", r.Subject);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-post-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so it needs a writable, terminated copy. The
    // descriptor is closed at once and the file reopened by name.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw EFileError("Cannot create a temporary file", pattern, errno);
    ::close(fd);
    const std::string tempPath(name.data());
    // Unlinks the temporary file on every exit from this function, exceptions included.
    struct RemoveTemp {
        std::string path;
        ~RemoveTemp() { ::unlink(path.c_str()); }
    } removeTemp{tempPath};

    {
        // Closed before reading so the whole article is on disk when the read file opens it.
        TBufferedWriteFile out;
        out.open(tempPath, 1 << 16, 0600);
        composer.writeArticle(out);
        out.close();
    }
    TBufferedReadFile in;
    in.open(tempPath, 61440);
    ensureConnected();
    reportAction("Posting message", r.Subject);
    TNNTPConnection& c = *connection_;
    c.onPostProgress = [&](int percent) {
        checkCancel();
        reportProgress("Posting", percent);
        syncCall([&] {
            if (r.OnPostProgress) r.OnPostProgress(r, percent, 0, "");
        });
    };
    // The progress callback refers to this frame and is cleared whether post returns or throws.
    try {
        r.MessageId = c.post(in);
    } catch (...) {
        c.onPostProgress = nullptr;
        throw;
    }
    c.onPostProgress = nullptr;
    // Reached only when post returned, so PostDate is set only for a sent message.
    r.PostDate = composer.PostDate;
}

}  // namespace qor
