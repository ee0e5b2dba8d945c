// The files of a simulated TSE's folder and the few file operations the simulator needs.
#pragma once

#include <optional>
#include <string>

namespace ornika::sim {

inline constexpr const char* kInfoFileName = "TSE_INFO.DAT";
inline constexpr const char* kStoreFileName = "WORM_STORE.BIN";
inline constexpr const char* kControlFileName = "SIM_CONTROL.json";
inline constexpr const char* kJournalFileName = "SIM_JOURNAL.txt";

// The path of a file in a TSE's folder (the folder exactly as given to worm_init).
std::string FileInFolder(const std::string& folder, const char* name);

bool IsRegularFile(const std::string& path);

// True when the folder holds its information file as a regular file: the TSE is plugged in.
bool IsPluggedIn(const std::string& folder);

// The whole content of a regular file; nothing when it is missing or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace ornika::sim
