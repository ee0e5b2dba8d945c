// Windows has no journal: the console always takes plain lines.
#include "logging/journal_output.hpp"

namespace ornika {

bool IsJournalStream(int /*fd*/, const char* /*journalStream*/) { return false; }

std::shared_ptr<LogOutput> NewConsoleOutput(int fd, const char* /*journalStream*/, const std::string& /*socketPath*/) {
  return std::make_shared<FdLogOutput>(fd);
}

}  // namespace ornika
