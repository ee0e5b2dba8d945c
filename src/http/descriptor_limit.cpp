/*
 * Derives the connection cap from the descriptor limit.
 */
#include "http/descriptor_limit.hpp"

#include <algorithm>

#include "http/limits.hpp"

namespace ornika {

std::size_t ConnectionCapFor(std::size_t descriptorLimit) {
  if (descriptorLimit == 0) return 0;
  const std::size_t reserved = std::max(kReservedDescriptors, descriptorLimit / 8);
  // A limit within the reserve yields 1, since 0 would mean no cap.
  return descriptorLimit > reserved ? descriptorLimit - reserved : 1;
}

}  // namespace ornika
