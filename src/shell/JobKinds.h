#pragma once
// The kinds of job the program stores in its queue files.

namespace qor {

class TJobRegistry;

// Registers every stored job kind: what the program's queues can read.
void registerStoredJobKinds(TJobRegistry& registry);

}  // namespace qor
