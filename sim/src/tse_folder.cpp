#include "tse_folder.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ornika::sim {

std::string FileInFolder(const std::string& folder, const char* name) {
  return (std::filesystem::path(folder) / name).string();
}

bool IsPluggedIn(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(FileInFolder(folder, kInfoFileName), ec);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace ornika::sim
