// Windows form of the PEM files: the temporary file beside the target, then MoveFileExW (with
// MOVEFILE_REPLACE_EXISTING only where replacing is asked for) and MOVEFILE_WRITE_THROUGH. A
// private key's protection comes from the installation folder's access list, which the installer
// restricts to administrators and the service's account.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "certs/pem_file.hpp"

namespace ornika {
namespace {

Error FileError(const char* operation, const std::string& path, const std::error_code& code) {
  return Error(ErrorKind::IO, std::string(operation) + " " + path + ": " + code.message());
}

std::error_code LastError() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

}  // namespace

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path) {
  std::error_code code;
  if (!std::filesystem::exists(std::filesystem::u8path(path), code)) {
    if (code) return std::unexpected(FileError("open", path, code));
    return std::optional<std::string>{};
  }
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return std::unexpected(Error(ErrorKind::IO, "open " + path + ": cannot be read"));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(Error(ErrorKind::IO, "read " + path + ": read error"));
  return std::optional<std::string>{std::move(data)};
}

Result<void> WriteFileAtomically(const std::string& path, const std::string& data, FileAccess /*access*/,
                                 Overwrite overwrite) {
  const std::filesystem::path target = std::filesystem::u8path(path);
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::unexpected(Error(ErrorKind::IO, "write " + path + ": write error"));
    }
  }
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (overwrite == Overwrite::Replace) flags |= MOVEFILE_REPLACE_EXISTING;
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
    const std::error_code code = LastError();
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(FileError("create", path, code));
  }
  return {};
}

}  // namespace ornika
