/*
 * Merges flat lists of links and addresses into one entry per interface. Links are entered first,
 * which keeps interfaces that have no address and makes the link's name the group's name.
 * Addresses then join by index or by base name, and the sorted groups are moved into the result.
 */
#include <algorithm>
#include <limits>

#include "app/network_interfaces.hpp"

namespace ornika {
namespace {

struct Group {
  unsigned index;
  std::string name;
  std::vector<InterfaceAddress> addresses;
};

// The interface an alias label such as "eth0:1" belongs to.
std::string BaseName(const std::string& label) { return label.substr(0, label.find(':')); }

// A known index decides alone, so a differing name neither splits a group nor renames it. Use the
// returned reference before the next call, which may grow the vector and invalidate it.
Group& GroupFor(std::vector<Group>& groups, unsigned index, const std::string& name) {
  const auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return index != 0 ? g.index == index : g.name == name; });
  if (it != groups.end()) return *it;
  groups.push_back(Group{index, name, {}});
  return groups.back();
}

}  // namespace

std::vector<NetworkInterface> GroupByInterface(const std::vector<std::pair<std::string, unsigned>>& links,
                                               const std::vector<ReportedAddress>& addresses) {
  std::vector<Group> groups;
  for (const auto& [name, index] : links) GroupFor(groups, index, name);
  for (const auto& reported : addresses) {
    unsigned index = reported.index;
    const std::string name = BaseName(reported.label);
    if (index == 0) {
      // No index: the interface of that name, if the system listed it.
      const auto link = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l.first == name; });
      // With a link ("eth0", 2), an address labelled "eth0:1" without an index gets 2 and joins
      // that group.
      if (link != links.end()) index = link->second;
    }
    GroupFor(groups, index, name).addresses.push_back(reported.address);
  }
  constexpr unsigned kUnknownLast = std::numeric_limits<unsigned>::max();
  // Indexes 3, 0, 1 come out as 1, 3, 0. The sort must be stable because all zeros compare equal.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return (a.index == 0 ? kUnknownLast : a.index) < (b.index == 0 ? kUnknownLast : b.index);
  });
  std::vector<NetworkInterface> interfaces;
  interfaces.reserve(groups.size());
  for (auto& g : groups) interfaces.push_back(NetworkInterface{std::move(g.name), std::move(g.addresses)});
  return interfaces;
}

}  // namespace ornika
