// Windows host names: the computer's DNS host name and its fully qualified DNS name.
#include <windows.h>

#include "app/host_names.hpp"

namespace ornika {
namespace {

std::string ComputerName(COMPUTER_NAME_FORMAT format) {
  DWORD size = 0;
  ::GetComputerNameExA(format, nullptr, &size);
  if (size == 0) return {};
  std::string name(size, '\0');
  if (!::GetComputerNameExA(format, name.data(), &size)) return {};
  name.resize(size);
  return name;
}

}  // namespace

std::vector<std::string> ListHostNames() {
  std::vector<std::string> names;
  const std::string host = ComputerName(ComputerNameDnsHostname);
  if (!host.empty()) names.push_back(host);
  const std::string full = ComputerName(ComputerNameDnsFullyQualified);
  if (!full.empty() && full != host) names.push_back(full);
  return names;
}

}  // namespace ornika
