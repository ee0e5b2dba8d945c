// Linux host names: gethostname, and the canonical name the resolver gives for it (/etc/hosts or
// DNS), as `hostname --fqdn` does.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "app/host_names.hpp"

namespace ornika {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

std::string CanonicalName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return {};
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);
  return list->ai_canonname != nullptr ? std::string(list->ai_canonname) : std::string();
}

}  // namespace

std::vector<std::string> ListHostNames() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return {};
  std::vector<std::string> names{buffer};
  const std::string canonical = CanonicalName(names.front());
  if (!canonical.empty() && canonical != names.front()) names.push_back(canonical);
  return names;
}

}  // namespace ornika
