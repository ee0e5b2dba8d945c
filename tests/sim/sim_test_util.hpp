// Helpers for driving the simulated TSE library through its C interface in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "worm_library.h"

namespace ornika::test {

using ByteVector = std::vector<unsigned char>;

// An opened simulated TSE, cleaned up at the end.
class OpenedTse {
 public:
  explicit OpenedTse(const std::string& folder);
  ~OpenedTse();
  OpenedTse(const OpenedTse&) = delete;
  OpenedTse& operator=(const OpenedTse&) = delete;

  [[nodiscard]] worm_result InitResult() const { return init_; }
  [[nodiscard]] WormContext* Get() const { return context_; }

 private:
  WormContext* context_ = nullptr;
  worm_result init_;
};

// Everything one information read gives.
struct InfoAnswers {
  worm_result code = WORM_ERROR_NOERROR;
  ByteVector serialNumber;
  std::string customizationIdentifier;
  int developmentFirmware = 0;
  worm_uint certificateExpirationDate = 0;
  ByteVector info;
};

// One cycle of worm_info_new, worm_info_read, every query and worm_info_free.
InfoAnswers ReadInfoAnswers(WormContext* context);

ByteVector Sha256(const std::string& text);

}  // namespace ornika::test
