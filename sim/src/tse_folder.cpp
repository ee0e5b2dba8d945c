#include "tse_folder.hpp"

#include "platform/file_system.hpp"

namespace ornika::sim {

// Every library call builds these paths and reads the control file, so they are made with plain
// string and file operations rather than through path objects and streams.
std::string FileInFolder(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/' && path.back() != platform::PathSeparator()) path += '/';
  path += name;
  return path;
}

bool IsRegularFile(const std::string& path) {
  const auto status = platform::StatusOf(path);
  return status && status->isRegularFile;
}

bool IsPluggedIn(const std::string& folder) { return IsRegularFile(FileInFolder(folder, kInfoFileName)); }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Not waiting, so that a FIFO in the file's place is refused below rather than waited on.
  auto file = platform::File::Open(path, platform::OpenMode::ReadNoWait);
  if (!file) return std::nullopt;
  const auto status = file->Status();
  if (!status || !status->isRegularFile) return std::nullopt;
  std::string content;
  char chunk[4096];
  while (true) {
    const auto n = file->Read(chunk, sizeof chunk);
    if (!n) return std::nullopt;
    if (*n == 0) return content;
    content.append(chunk, *n);
  }
}

}  // namespace ornika::sim
