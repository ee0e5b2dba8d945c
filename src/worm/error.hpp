// WormError: the one error that carries a numeric code, the TSE library's result code or a
// code the REST layer chose for request data it rejects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace ornika {

inline constexpr std::int32_t WormErrorNoError = 0;
inline constexpr std::int32_t WormErrorInvalidParameter = 1;
inline constexpr std::int32_t WormErrorIO = 3;

class WormError final : public ErrorValue {
 public:
  WormError(std::string msg, std::int32_t code) : msg_(std::move(msg)), wormError_(code) {}
  // msg, " (error: ", the code in signed decimal, ")".
  [[nodiscard]] std::string Error() const override;
  [[nodiscard]] std::int32_t GetErrorCode() const { return wormError_; }
  [[nodiscard]] const std::string& Msg() const { return msg_; }

 private:
  std::string msg_;
  std::int32_t wormError_;
};

ornika::Error NewWormError(std::string msg, std::int32_t code);

// The error's code when it is a WormError.
std::optional<std::int32_t> WormErrorCode(const ornika::Error& err);

}  // namespace ornika
