// Simulated TSEs for tests: a fresh temporary folder per object, removed with everything in it
// when the object goes. The files are those the simulated TSE library reads and writes:
// TSE_INFO.DAT (identity), SIM_CONTROL.json (faults, latency, journal), SIM_JOURNAL.txt,
// WORM_STORE.BIN.
//
//   test::SimTseFolder tse(R"({"serialNumber": "01ab"})");
//   tse.WriteControl(R"({"journal": true, "fail": {"readWormStore": 3}})");
//   ... open tse.Path() ...
//   EXPECT_THAT(tse.JournalLines(), ElementsAre("worm_init", ...));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ornika::test {

// A new empty folder under the system's temporary folder, removed with its content at the end.
class SimTempFolder {
 public:
  SimTempFolder();
  ~SimTempFolder();
  SimTempFolder(const SimTempFolder&) = delete;
  SimTempFolder& operator=(const SimTempFolder&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  // The path of `name` inside the folder.
  [[nodiscard]] std::string File(std::string_view name) const;

 private:
  std::string path_;
};

class SimTseFolder {
 public:
  // A folder holding TSE_INFO.DAT with `info` as its content (empty: every member defaulted).
  explicit SimTseFolder(std::string_view info = "");

  [[nodiscard]] const std::string& Path() const { return folder_.Path(); }
  [[nodiscard]] std::string File(std::string_view name) const { return folder_.File(name); }

  void WriteInfo(std::string_view content) const;
  // Unplugs the TSE.
  void RemoveInfo() const;
  void WriteControl(std::string_view json) const;
  void RemoveControl() const;
  // The journal's lines, without line feeds; empty when there is no journal.
  [[nodiscard]] std::vector<std::string> JournalLines() const;
  void RemoveJournal() const;
  // The store file's bytes; empty when it does not exist.
  [[nodiscard]] std::string StoreContent() const;
  [[nodiscard]] bool StoreExists() const;

 private:
  SimTempFolder folder_;
};

// Writes a whole file, replacing it; fails the current test when it cannot.
void WriteTestFile(const std::string& path, std::string_view content);

}  // namespace ornika::test
