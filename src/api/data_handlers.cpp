#include "api/data_handlers.hpp"

#include "api/data_answers.hpp"
#include "api/error_answers.hpp"
#include "api/request_body.hpp"
#include "api/token_parse.hpp"
#include "common/format.hpp"
#include "devices/tse_device.hpp"
#include "logging/logger.hpp"
#include "worm/error.hpp"
#include "worm/limits.hpp"

namespace ornika {
namespace {

// The outcome of an operation that checks the session again under the device's hold; nullopt
// when the session ended since the token check and the request has been answered as refused.
template <class R>
std::optional<R> SessionOutcome(InSession<R> outcome, const Session& session, ResponseWriter& w) {
  if (outcome) return std::move(*outcome);
  session.Refuse(outcome.error(), w);
  return std::nullopt;
}

std::optional<std::int32_t> QueryInt32(const Request& r, std::string_view name) {
  const auto value = r.QueryValue(name);
  if (!value) return std::nullopt;
  return ParseQueryInt32(*value);
}

// Client input that the TSE library cannot take: an error line and 500 with an empty body, the
// answer such a request has always had.
void RefuseInput(ResponseWriter& w, const std::string& line) {
  log.Error("{}", line);
  AnswerError(w, APIError::RefusedInput);
}

}  // namespace

void SendCommand(const Session& session, ResponseWriter& w, const Request& r) {
  const auto cmd = decodePostData(r.body);
  if (!cmd) {
    log.Error("Send command error, error: {}", cmd.error());
    returnWormErrorHandler(cmd.error(), w);
    return;
  }
  // Commands the TSE library cannot take are refused before the TSE is asked.
  if (cmd->empty()) {
    RefuseInput(w, "Send command error, the command is empty");
    return;
  }
  if (cmd->size() > kMaxCommandLength) {
    const Error err = NewRequestDataError("Command longer than " + std::to_string(kMaxCommandLength) + " bytes");
    log.Error("Send command error, error: {}", err);
    returnWormErrorHandler(err, w);
    return;
  }
  if (auto response = SessionOutcome(session.device->SendCommandInSession(session.token, *cmd), session, w)) {
    rawResponse(*response, w);
  }
}

void ReadInfo(const Session& session, ResponseWriter& w, const Request&) {
  if (auto info = SessionOutcome(session.device->ReadInfoInSession(session.token), session, w)) {
    rawResponse(*info, w);
  }
}

void ReadWormStore(const Session& session, ResponseWriter& w, const Request& r) {
  const auto offset = QueryInt32(r, "offset");
  const auto numBlocks = QueryInt32(r, "numblocks");
  if (!offset || !numBlocks) {
    log.Error("Read worm store error, invalid parameter offset or numblocks");
    returnWormErrorHandler(NewRequestDataError("Offset or numBlocks invalid"), w);
    return;
  }
  // Block counts whose read buffer cannot be made are refused before the TSE is asked.
  if (*numBlocks < 1) {
    RefuseInput(w, fmt::format("Read worm store error, numblocks {} is below 1", *numBlocks));
    return;
  }
  if (*numBlocks > kMaxBlockCount) {
    log.Error("Read worm store error, numblocks {} is above the limit of {}", *numBlocks, kMaxBlockCount);
    returnWormErrorHandler(NewRequestDataError("Offset or numBlocks invalid"), w);
    return;
  }
  // Room for the answer before the TSE is asked: the read's bytes and their base64 text.
  auto room = ReserveAnswer(r, DataAnswerPeakBytes(static_cast<std::size_t>(*numBlocks) * kWormBlockSize));
  if (!room) {
    answerNoRoom(w);
    return;
  }
  if (auto data =
          SessionOutcome(session.device->ReadWormStoreInSession(session.token, *offset, *numBlocks), session, w)) {
    if (r.clientGone.stop_requested()) return;  // nobody to take it: not encoded, dropped at once
    rawResponse(*data, w);
  }
  // The read's bytes are gone: the answer holds its body alone until it has been sent.
  room->ShrinkTo(w.Body().size());
  w.HoldBudget(std::move(*room));
}

void WriteWormStore(const Session& session, ResponseWriter& w, const Request& r) {
  // A body that did not decode has been logged by decodePostData; nothing more is logged here.
  const auto data = decodePostData(r.body);
  const auto offset = QueryInt32(r, "offset");
  if (!data || !offset) {
    returnWormErrorHandler(NewRequestDataError("Offset or data invalid"), w);
    return;
  }
  if (data->empty()) {
    RefuseInput(w, "Write worm store error, the data is empty");
    return;
  }
  const auto written =
      SessionOutcome(session.device->WriteWormStoreInSession(session.token, *data, *offset), session, w);
  if (written && !*written) returnWormErrorHandler(written->error(), w);
  // Success: status 200 with an empty body.
}

}  // namespace ornika
