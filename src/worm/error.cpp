/*
 * Builds errors that pair a message with a numeric code, their kind separating library failures
 * from rejected request data.
 */
#include "worm/error.hpp"

#include <utility>

namespace ornika {

Error NewWormError(std::string msg, std::int32_t code) { return Error(ErrorKind::TSELibrary, std::move(msg), code); }

Error NewRequestDataError(std::string msg) {
  return Error(ErrorKind::RequestData, std::move(msg), WormErrorInvalidParameter);
}

}  // namespace ornika
