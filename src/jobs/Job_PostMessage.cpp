/*
 * Posts one composed message through the server pool and keeps the job storable in the queue file.
 * The message and its attachments change only through setters that reset the file count to the
 * number of attachments. saveToFile and loadFromFile write and read the same fields in the same
 * order after the common header. startWork sends a copy of the message as one request. Its
 * progress callback updates the job's text while it runs, and requestDone records either the
 * server's errors or the post date and message-id.
 */
#include "jobs/Job_PostMessage.h"

#include <memory>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "jobs/JobRegistry.h"
#include "servers/UsenetServer.h"

namespace qor {

void TJob_PostMessage::registerKind(TJobRegistry& registry) {
    // Stored kind 2 is registered under the name "post"; the factory takes the pool from the
    // context's servers.
    registry.add(kStoredKind, "post", [](const TJobContext& c) { return std::make_unique<TJob_PostMessage>(c.servers); });
}

TJob_PostMessage::TJob_PostMessage(TUsenetServers* pool, std::string info1, std::string info2, std::string info3,
                                   std::string info4, Clock& clock)
    : TBaseJob(TJobKind::PostMessage, std::move(info1), std::move(info2), std::move(info3), std::move(info4)),
      createdAt(clock.localNow()),
      pool_(pool) {}

// For example, 3 gives "3 attachment(s)" and 0 gives an empty string.
std::string TJob_PostMessage::attachmentsInfo(size_t count) {
    return count == 0 ? std::string() : std::to_string(count) + " attachment(s)";
}

void TJob_PostMessage::setMessage(TPostFields message) {
    message_ = std::move(message);
    setFileCount(static_cast<int32_t>(message_.attachments.size()));
}

void TJob_PostMessage::setAttachments(std::vector<std::string> files) {
    message_.attachments = std::move(files);
    setFileCount(static_cast<int32_t>(message_.attachments.size()));
}

void TJob_PostMessage::addAttachment(std::string file) {
    message_.attachments.push_back(std::move(file));
    setFileCount(static_cast<int32_t>(message_.attachments.size()));
}

// The order here must match loadFromFile field for field. postedMessageId is not written.
void TJob_PostMessage::saveToFile(TBufferedWriteFile& out) const {
    saveHeader(out);
    out.writeString(serverName_);
    out.writeString(message_.senderName);
    out.writeString(message_.senderAddress);
    out.writeStrings(message_.newsgroups);
    out.writeStrings(message_.references);
    out.writeString(message_.subject);
    out.writeStrings(message_.body);
    out.writeStrings(message_.attachments);
    out.writeString(message_.newsreader);
    out.writeDouble(postDate);
    out.writeDouble(createdAt);
}

void TJob_PostMessage::loadFromFile(TBufferedReadFile& in) {
    loadHeader(in);
    serverName_ = in.readString();
    TPostFields m;
    m.senderName = in.readString();
    m.senderAddress = in.readString();
    in.readStrings(m.newsgroups);
    in.readStrings(m.references);
    m.subject = in.readString();
    in.readStrings(m.body);
    in.readStrings(m.attachments);
    m.newsreader = in.readString();
    // The whole message is read before setMessage runs, so the file count follows the loaded
    // attachments.
    setMessage(std::move(m));
    postDate = in.readDouble();
    createdAt = in.readDouble();
}

void TJob_PostMessage::startWork() {
    setFileCount(static_cast<int32_t>(message_.attachments.size()));
    // A job made only for listing, with no pool, throws here, before any request is queued or the
    // state changes.
    if (!pool_) throw EQorError("No server pool to post through");
    auto r = std::make_unique<TRequest_PostMessage>();
    r->job = this;
    r->priority = priority();
    r->onDone = [this](TRequest& q) { requestDone(q); };
    // The request gets its own copy of the message, so changes to the job's message after this
    // point do not reach the post in progress.
    r->message = message_;
    // The message-id and post date start empty in the request; requestDone takes both from the
    // request once the post succeeds.
    r->messageId.clear();
    r->postDate = 0;
    r->onPostProgress = [this](TRequest_PostMessage&, int overall, int filePercent, const std::string& file) {
        progress(overall, filePercent, file);
    };
    RequestPtr p = std::move(r);
    pool_->addRequest(serverName_, p);
    setState(TJobState::Running);
}

void TJob_PostMessage::withdrawWork() {
    if (pool_) pool_->cancelJob(this);
}

std::string TJob_PostMessage::finalProgressText(TJobState state) const {
    return state == TJobState::Finished ? "Message posted" : std::string();
}

void TJob_PostMessage::progress(int overall, int filePercent, const std::string& file) {
    if (state() != TJobState::Running) return;
    // An empty file name means overall posting progress. Otherwise the percent is for uuencoding
    // that attachment, and only its file name is shown.
    if (file.empty())
        setProgress("Posting message", overall);
    else
        setProgress("Coding " + extractFileName(file), filePercent);
}

void TJob_PostMessage::requestDone(TRequest& request) {
    if (state() != TJobState::Running) return;
    auto& r = static_cast<TRequest_PostMessage&>(request);
    // On failure the request's errors are added to the job's own list before it ends in Error.
    if (r.failed) {
        errors.insert(errors.end(), r.errors.begin(), r.errors.end());
        finish(TJobState::Error);
        return;
    }
    postDate = r.postDate;
    postedMessageId = r.messageId;
    finish(TJobState::Finished);
}

}  // namespace qor
