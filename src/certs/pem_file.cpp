// The PEM files on the platform layer's whole-file operations. A private key's permission bits
// keep it from other accounts where the system has them; on Windows its protection comes from
// the installation folder's access list, which the installer restricts to administrators and the
// service's account.
#include "certs/pem_file.hpp"

#include <cerrno>
#include <utility>

#include "common/system_error.hpp"
#include "platform/file_system.hpp"
#include "platform/whole_file.hpp"

namespace ornika {
namespace {

constexpr unsigned kPublicMode = 0644;
constexpr unsigned kOwnerOnlyMode = 0600;

Error WriteError(const std::string& path, const platform::WriteFailure& failure) {
  switch (failure.step) {
    case platform::WriteStep::Create:
    case platform::WriteStep::Move:
      return SystemError("create", path, failure.error);
    case platform::WriteStep::Write:
      return SystemError("write", path, failure.error);
    case platform::WriteStep::Sync:
      return SystemError("sync", path, failure.error);
    case platform::WriteStep::Close:
      return SystemError("close", path, failure.error);
    case platform::WriteStep::SyncFolder:
      break;
  }
  return SystemError("sync", platform::FolderOfPath(path), failure.error);
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path) {
  auto file = platform::File::Open(path, platform::OpenMode::Read);
  if (!file) {
    if (file.error() == ENOENT) return std::optional<std::string>{};
    return std::unexpected(SystemError("open", path, file.error()));
  }
  auto data = platform::ReadToEnd(*file);
  if (!data) return std::unexpected(SystemError("read", path, data.error()));
  return std::optional<std::string>{std::move(*data)};
}

Result<void> WriteFileAtomically(const std::string& path, const std::string& data, FileAccess access,
                                 Overwrite overwrite) {
  const unsigned mode = access == FileAccess::OwnerOnly ? kOwnerOnlyMode : kPublicMode;
  const auto whenTaken =
      overwrite == Overwrite::Replace ? platform::WhenTaken::Replace : platform::WhenTaken::KeepTheOld;
  const auto written = platform::WriteWholeFile(path, data, mode, whenTaken);
  if (!written) return std::unexpected(WriteError(path, written.error()));
  if (!*written) return std::unexpected(SystemError("create", path, EEXIST));
  return {};
}

}  // namespace ornika
