// The server's TLS context: TLS 1.2 and 1.3 with the library's secure defaults, the certificate
// chain and private key from PEM files.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace ornika {

// The context, or an error naming the file that could not be read or used (missing, not PEM,
// key not matching the certificate).
Result<std::shared_ptr<boost::asio::ssl::context>> NewServerTLSContext(const std::string& certificateFile,
                                                                      const std::string& keyFile);

}  // namespace ornika
