/*
 * Creates simulated TSEs by running tse-sim-tool, then steers and observes them through plain
 * files in their folder. The constructor calls Plug, has the tool show the new folder and keeps
 * the serial number it prints, which later calls of Plug hand back to the tool. Control data goes
 * out as JSON files swapped in by rename, and the journal comes back as a text file read afresh.
 */
#include "support/e2e_sim.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/e2e_process.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kToolTimeout{20};
constexpr const char* kSerialLinePrefix = "serialNumber: ";

void WriteText(const std::string& path, const std::string& text) {
  // Written beside and renamed, so that the library never reads a half-written control file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  fs::rename(temporary, path);
}

}  // namespace

std::string RunSimTool(const std::vector<std::string>& args) {
  ChildProcess tool(kSimToolPath, args);
  const auto status = tool.WaitForExit(kToolTimeout);
  // An ended process may still have output on its way through the reader threads, so the pipes
  // must close before Lines or Stderr is read.
  tool.WaitForOutputEnd(kToolTimeout);
  // An empty status, meaning the tool still ran at the timeout, also compares unequal to 0 and is
  // reported as -1.
  if (status != 0) {
    throw std::runtime_error("tse-sim-tool failed (" + std::to_string(status.value_or(-1)) + "): " + tool.Stderr());
  }
  std::string out;
  for (const auto& line : tool.Lines()) out += line + "\n";
  return out;
}

SimulatedTSE::SimulatedTSE(const std::string& mountRoot, const std::string& name, SimTSEOptions options)
    : folder_(mountRoot + "/" + name), options_(std::move(options)) {
  Plug();
  std::istringstream shown(RunSimTool({"show", folder_}));
  for (std::string line; std::getline(shown, line);) {
    if (line.starts_with(kSerialLinePrefix)) serialNumber_ = line.substr(std::string(kSerialLinePrefix).size());
  }
  if (serialNumber_.empty()) throw std::runtime_error("tse-sim-tool printed no serial number for " + folder_);
}

void SimulatedTSE::Plug() const {
  std::vector<std::string> args = {"create", folder_, "--id", options_.customizationIdentifier};
  // Once known, the serial number is fixed, so that a TSE plugged in again keeps its identity.
  const std::string serial = serialNumber_.empty() ? options_.serialNumber : serialNumber_;
  if (!serial.empty()) {
    args.push_back("--serial");
    args.push_back(serial);
  }
  RunSimTool(args);
  if (!options_.infoBase64.empty()) {
    // Only the "info" field is replaced; the other fields the tool wrote are read first and
    // written back.
    const std::string path = folder_ + "/TSE_INFO.DAT";
    nlohmann::json info;
    {
      std::ifstream in(path);
      in >> info;
    }
    info["info"] = options_.infoBase64;
    WriteText(path, info.dump());
  }
}

void SimulatedTSE::Unplug() const { fs::remove_all(folder_); }

void SimulatedTSE::SetControl(const nlohmann::json& control) const {
  WriteText(folder_ + "/SIM_CONTROL.json", control.dump());
}

void SimulatedTSE::StartJournal() const {
  // The old journal goes before journaling is requested, so lines written in answer to the request
  // are kept. SetControl replaces the whole control file, so settings made earlier are no longer
  // in it.
  std::error_code ignored;
  fs::remove(folder_ + "/SIM_JOURNAL.txt", ignored);
  SetControl({{"journal", true}});
}

std::vector<std::string> SimulatedTSE::Journal() const {
  std::vector<std::string> lines;
  std::ifstream in(folder_ + "/SIM_JOURNAL.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool SimulatedTSE::WaitForJournalLine(const std::string& prefix, std::chrono::milliseconds timeout) const {
  // The journal is a file written by another process: it is polled until the deadline.
  constexpr std::chrono::milliseconds kPollInterval{50};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole journal is read again in each round, so a line written before this call matches
    // too, and a timeout of 0 still gets one look.
    for (const auto& line : Journal()) {
      if (line.starts_with(prefix)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace ornika::test
