/*
 * Builds the names and addresses a server certificate is to cover. CertificateIdentity seeds the
 * lists with localhost and both loopback addresses, then passes host names through IsUsableDnsName
 * and interface addresses through Unmapped and IsReachableByTills. AddOnce drops repeats while
 * keeping the order of first appearance.
 */
#include "app/certificate_identity.hpp"

#include <algorithm>
#include <cstdint>

namespace ornika {
namespace {

using Address = std::vector<std::uint8_t>;

// 253 characters is the longest a DNS name can be in text form. One underscore or non-ASCII byte
// makes the whole name unusable.
bool IsUsableDnsName(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) in its IPv4 form; any other address unchanged.
Address Unmapped(const Address& ip) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 16 && std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), ip.begin())) {
    return Address(ip.begin() + 12, ip.end());
  }
  return ip;
}

bool IsReachableByTills(const Address& ip) {
  if (ip.size() == 4) return ip[0] != 127 && !(ip[0] == 0 && ip[1] == 0 && ip[2] == 0 && ip[3] == 0);
  if (ip.size() != 16) return false;
  const bool zeroPrefix = std::all_of(ip.begin(), ip.begin() + 15, [](std::uint8_t b) { return b == 0; });
  if (zeroPrefix && (ip[15] == 0 || ip[15] == 1)) return false;  // :: and ::1
  // The mask keeps the two bits that /10 covers in the second byte: fe9a:: gives 0x80 and is
  // dropped, fec0:: gives 0xc0 and stays.
  return !(ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80);             // fe80::/10
}

template <class T>
void AddOnce(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

HostIdentity CertificateIdentity(const std::vector<std::string>& hostNames,
                                 const std::vector<NetworkInterface>& interfaces) {
  HostIdentity identity;
  identity.dnsNames.push_back("localhost");
  for (const auto& name : hostNames) {
    if (!IsUsableDnsName(name)) continue;
    if (identity.commonName.empty()) identity.commonName = name;
    AddOnce(identity.dnsNames, name);
  }
  if (identity.commonName.empty()) identity.commonName = "localhost";
  // Added directly, since IsReachableByTills would refuse both.
  identity.addresses.push_back({127, 0, 0, 1});
  identity.addresses.push_back({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  for (const auto& networkInterface : interfaces) {
    for (const auto& address : networkInterface.addresses) {
      Address ip = Unmapped(address.ip);
      if (IsReachableByTills(ip)) AddOnce(identity.addresses, std::move(ip));
    }
  }
  return identity;
}

}  // namespace ornika
