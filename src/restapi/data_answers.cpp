/*
 * Turns the result of an operation into its HTTP answer: rawResponse writes the bytes on success
 * and passes a failure to returnWormErrorHandler.
 */
#include "restapi/data_answers.hpp"

#include <string>

#include "logging/logger.hpp"
#include "restapi/base64.hpp"

namespace ornika {

void returnWormErrorHandler(const Error& wormError, ResponseWriter& w) {
  const auto code = wormError.LibraryCode();
  if (!code) log.Panic("An operation failed without a TSE error code: {}", wormError);
  // A RequestData error is recorded as a bad request without a TSE code, yet the client still gets
  // status 500 with the code in the body.
  const ProblemRecord problem = wormError.Kind() == ErrorKind::RequestData
                                    ? ProblemRecord{.kind = ProblemKind::BadRequestData, .tseCode = std::nullopt}
                                    : ProblemRecord{.kind = ProblemKind::TSEError, .tseCode = *code};
  HTTPError(w, "{\"error\":" + std::to_string(*code) + "}", 500, problem);
}

void rawResponse(const Result<Bytes>& result, ResponseWriter& w) {
  if (!result) {
    returnWormErrorHandler(result.error(), w);
    return;
  }
  w.WriteHeader(200);
  w.Write("{\"data\":\"" + Base64Encode(*result) + "\"}\n");
}

}  // namespace ornika
