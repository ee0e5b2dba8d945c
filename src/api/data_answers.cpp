/*
 * Turns an operation's result into its HTTP answer, the bytes as base64 JSON or the error as a
 * code, and reserves budget room for an answer before it is made.
 */
#include "api/data_answers.hpp"

#include <string>

#include "api/base64.hpp"
#include "api/error_answers.hpp"
#include "logging/logger.hpp"

namespace ornika {

void returnWormErrorHandler(const Error& wormError, ResponseWriter& w) {
  const auto code = wormError.LibraryCode();
  // Panic must not return, as the next line dereferences the code.
  if (!code) log.Panic("An operation failed without a TSE error code: {}", wormError);
  AnswerError(w, wormError.Kind() == ErrorKind::RequestData ? APIError::RequestData : APIError::TSEError, *code);
}

void rawResponse(const Result<Bytes>& result, ResponseWriter& w) {
  if (!result) {
    returnWormErrorHandler(result.error(), w);
    return;
  }
  // The body is made in place, in one allocation: a large read's answer is held once.
  std::string body;
  // The 12 bytes beside the base64 text are 9 before it and 3 after it, so 3 data bytes reserve 4
  // + 12 = 16.
  body.reserve(DataAnswerBodyBytes(result->size()));
  body.append("{\"data\":\"");
  Base64EncodeAppend(*result, body);
  body.append("\"}\n");
  w.WriteHeader(200);
  w.WriteBody(std::move(body));
}

std::optional<AnswerReservation> ReserveAnswer(const Request& r, std::size_t bytes) {
  if (!r.answers) return AnswerReservation{};
  return r.answers->Reserve(bytes, r.clientGone);
}

void answerNoRoom(ResponseWriter& w) { AnswerError(w, APIError::Overloaded); }

}  // namespace ornika
