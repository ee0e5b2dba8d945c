// Helpers for tests of the log file and its backups: a clock that steps on at every reading, a
// listing of a folder's file names, and the text of a gzip file.
#pragma once

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace ornika::test {

// A clock that starts at `start` and moves on by `step` at every reading; safe from any thread.
inline std::function<std::chrono::system_clock::time_point()> SteppingClock(
    std::chrono::system_clock::time_point start, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  auto readings = std::make_shared<std::atomic<long>>(0);
  return [start, step, readings] { return start + step * readings->fetch_add(1); };
}

// The names of the entries in `folder`.
inline std::set<std::string> FileNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The uncompressed content of a gzip file; empty when it cannot be read.
inline std::string ReadGzip(const std::filesystem::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return {};
  std::string text;
  char buffer[4096];
  int n = 0;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  gzclose(in);
  return text;
}

}  // namespace ornika::test
