#include "worm/error.hpp"

namespace ornika {

std::string WormError::Error() const { return msg_ + " (error: " + std::to_string(wormError_) + ")"; }

ornika::Error NewWormError(std::string msg, std::int32_t code) {
  return std::make_shared<const WormError>(std::move(msg), code);
}

std::optional<std::int32_t> WormErrorCode(const ornika::Error& err) {
  if (auto worm = ErrorAs<WormError>(err)) return worm->GetErrorCode();
  return std::nullopt;
}

}  // namespace ornika
