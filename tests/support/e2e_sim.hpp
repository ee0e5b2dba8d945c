// Simulated TSEs for end-to-end tests: a TSE is a folder under the service's mount root, created
// with tse-sim-tool. Faults, latency and the call journal are steered through the folder's
// SIM_CONTROL.json while the service runs; the journal SIM_JOURNAL.txt shows what reached the TSE.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ornika::test {

struct SimTSEOptions {
  std::string serialNumber;  // hexadecimal; empty: the tool's default for the folder
  std::string customizationIdentifier = "NEBK";
  std::string infoBase64;  // the information block in base64; empty: the simulator's default
};

// Options with the given serial number and the defaults otherwise.
inline SimTSEOptions WithSerial(std::string serialNumber) {
  SimTSEOptions options;
  options.serialNumber = std::move(serialNumber);
  return options;
}

class SimulatedTSE {
 public:
  // Creates the folder `mountRoot`/`name` as a simulated TSE (plugs it in). Throws
  // std::runtime_error when the tool fails.
  SimulatedTSE(const std::string& mountRoot, const std::string& name, SimTSEOptions options = {});

  [[nodiscard]] const std::string& Folder() const { return folder_; }
  // Lower-case hexadecimal, as the service lists it.
  [[nodiscard]] const std::string& SerialNumber() const { return serialNumber_; }

  // Writes SIM_CONTROL.json; an empty object clears every fault.
  void SetControl(const nlohmann::json& control) const;
  // Turns the call journal on and empties it.
  void StartJournal() const;
  // The journal's lines so far (empty when there is none).
  [[nodiscard]] std::vector<std::string> Journal() const;
  // Waits until a journal line starts with `prefix`; false at the deadline.
  [[nodiscard]] bool WaitForJournalLine(const std::string& prefix, std::chrono::milliseconds timeout) const;

  // Pulls the TSE out: removes its folder with everything in it.
  void Unplug() const;
  // Plugs it in again with the same identity (a fresh folder: an empty store, no control file).
  void Plug() const;

 private:
  std::string folder_;
  std::string serialNumber_;
  SimTSEOptions options_;
};

// Runs tse-sim-tool with `args`; returns its standard output. Throws std::runtime_error when it
// does not end with status 0 within a few seconds.
std::string RunSimTool(const std::vector<std::string>& args);

}  // namespace ornika::test
