#include "journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_descriptor.hpp"
#include "tse_folder.hpp"

namespace ornika::sim {

void AppendJournal(const std::string& folder, const std::string& line) {
  const std::string path = FileInFolder(folder, kJournalFileName);
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return;
  const std::string text = line + "\n";
  // One write per line: with O_APPEND a line is never interleaved with another one.
  ssize_t written = 0;
  do {
    written = ::write(file.Get(), text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace ornika::sim
