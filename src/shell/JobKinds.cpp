/*
 * Registers the download-articles and post-message job kinds with the registry, so queue files
 * holding them can be read.
 */
#include "shell/JobKinds.h"

#include "download/Job_DownloadArticles.h"
#include "jobs/JobRegistry.h"
#include "jobs/Job_PostMessage.h"

namespace qor {

void registerStoredJobKinds(TJobRegistry& registry) {
    TJob_DownloadArticles::registerKind(registry);
    TJob_PostMessage::registerKind(registry);
}

}  // namespace qor
