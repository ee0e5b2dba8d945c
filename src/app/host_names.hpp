// The names this machine goes by: its host name and, where the resolver knows one, its fully
// qualified name. Platform code, one source file per system.
#pragma once

#include <string>
#include <vector>

namespace ornika {

// The host name first, then the fully qualified name when it differs; empty entries are left out.
// Never fails: a name that cannot be had is missing from the list.
[[nodiscard]] std::vector<std::string> ListHostNames();

}  // namespace ornika
