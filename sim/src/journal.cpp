#include "journal.hpp"

#include "platform/file_system.hpp"
#include "tse_folder.hpp"

namespace ornika::sim {

void AppendJournal(const std::string& folder, const std::string& line) {
  const std::string path = FileInFolder(folder, kJournalFileName);
  auto file = platform::File::Open(path, platform::OpenMode::AppendOrCreate, 0644);
  if (!file) return;
  // One write per line: appended, a line is never interleaved with another one.
  (void)file->WriteAll(line + "\n");
}

}  // namespace ornika::sim
