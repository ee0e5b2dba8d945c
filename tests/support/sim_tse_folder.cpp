/*
 * Creates throwaway folders and fills them with the files that drive a simulated TSE. A
 * SimTseFolder owns a SimTempFolder, so a path exists before its constructor writes the identity
 * file, and destroying it removes whatever the simulation left there. Writes go through
 * WriteTestFile, which turns an error into a test failure, while reads and removals accept a
 * missing file.
 */
#include "support/sim_tse_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/startup_temp_dir.hpp"

namespace ornika::test {

SimTempFolder::SimTempFolder() {
  try {
    path_ = NewTemporaryFolder("ornika-test-").string();
  } catch (const std::exception& e) {
    // Non-fatal: the test is marked failed, but construction completes with an empty path_.
    ADD_FAILURE() << e.what();
  }
}

SimTempFolder::~SimTempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor, which
  // would end the test process.
  std::filesystem::remove_all(path_, ec);
}

std::string SimTempFolder::File(std::string_view name) const { return (std::filesystem::path(path_) / name).string(); }

void WriteTestFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer first, so the single check below covers a failed open, write or
  // flush.
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

SimTseFolder::SimTseFolder(std::string_view info) { WriteInfo(info); }

void SimTseFolder::WriteInfo(std::string_view content) const { WriteTestFile(File("TSE_INFO.DAT"), content); }

void SimTseFolder::RemoveInfo() const { std::filesystem::remove(File("TSE_INFO.DAT")); }

void SimTseFolder::WriteControl(std::string_view json) const { WriteTestFile(File("SIM_CONTROL.json"), json); }

void SimTseFolder::RemoveControl() const { std::filesystem::remove(File("SIM_CONTROL.json")); }

std::vector<std::string> SimTseFolder::JournalLines() const {
  std::ifstream in(File("SIM_JOURNAL.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void SimTseFolder::RemoveJournal() const { std::filesystem::remove(File("SIM_JOURNAL.txt")); }

std::string SimTseFolder::StoreContent() const {
  std::ifstream in(File("WORM_STORE.BIN"), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SimTseFolder::StoreExists() const { return std::filesystem::exists(File("WORM_STORE.BIN")); }

}  // namespace ornika::test
