#include "http/problem.hpp"

#include <array>
#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "http/http_types.hpp"

namespace ornika {
namespace {

struct KindText {
  ProblemKind kind;
  std::string_view code;
  std::string_view title;
};

// clang-format off
constexpr std::array<KindText, 15> kKinds{{
    {ProblemKind::BadRequest,          "bad-request",           "The request is malformed"},
    {ProblemKind::Unauthorized,        "unauthorized",          "Missing or wrong credentials"},
    {ProblemKind::TooManyFailures,     "too-many-failures",     "Too many failed authentications from this address"},
    {ProblemKind::TSENotFound,         "tse-not-found",         "No connected TSE has this serial number"},
    {ProblemKind::SessionEnded,        "session-ended",         "The session of this token has ended"},
    {ProblemKind::SessionTokenInvalid, "session-token-invalid", "The token names no session of this TSE"},
    {ProblemKind::UnknownAction,       "unknown-action",        "Unknown action"},
    {ProblemKind::NotFound,            "not-found",             "No such path"},
    {ProblemKind::MethodNotAllowed,    "method-not-allowed",    "Method not allowed"},
    {ProblemKind::TSEBusy,             "tse-busy",              "Another session held the TSE for the whole wait"},
    {ProblemKind::TooLarge,            "too-large",             "The request is too large"},
    {ProblemKind::BadRequestData,      "bad-request-data",      "The request data was refused before the TSE was asked"},
    {ProblemKind::TSEError,            "tse-error",             "The TSE failed"},
    {ProblemKind::InternalError,       "internal-error",        "Unexpected failure in the service"},
    {ProblemKind::Overloaded,          "overloaded",            "The service is handling as many requests as it takes"},
}};

// The plain-text answers by status and message; an empty message stands for any.
struct PlainAnswer {
  int status;
  std::string_view message;
  ProblemKind kind;
};
constexpr std::array<PlainAnswer, 14> kPlainAnswers{{
    {400, "",                        ProblemKind::BadRequest},
    {401, "",                        ProblemKind::Unauthorized},
    {404, "TSE not found",           ProblemKind::TSENotFound},
    {404, "TSE is not locked",       ProblemKind::SessionEnded},
    {404, "Session token not valid", ProblemKind::SessionTokenInvalid},
    {404, "404 page not found",      ProblemKind::NotFound},
    {404, "",                        ProblemKind::UnknownAction},
    {405, "",                        ProblemKind::MethodNotAllowed},
    {413, "",                        ProblemKind::TooLarge},
    {431, "",                        ProblemKind::TooLarge},
    {501, "",                        ProblemKind::BadRequest},
    {429, "",                        ProblemKind::TooManyFailures},
    {500, "",                        ProblemKind::InternalError},
    {503, "",                        ProblemKind::Overloaded},
}};
// clang-format on

const KindText* Find(ProblemKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether one element of an Accept list ("type/subtype;q=0.5") names the problem form with a
// weight above zero.
bool NamesProblemForm(std::string_view element) {
  const auto semicolon = element.find(';');
  if (!boost::beast::iequals(Trim(element.substr(0, semicolon)), kProblemMediaType)) return false;
  std::string_view params = semicolon == std::string_view::npos ? "" : element.substr(semicolon + 1);
  while (!params.empty()) {
    const auto next = params.find(';');
    const std::string_view param = Trim(params.substr(0, next));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      const std::string_view weight = Trim(param.substr(2));
      // A weight of zero ("0", "0.", "0.000") refuses the type.
      return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    params = next == std::string_view::npos ? "" : params.substr(next + 1);
  }
  return true;
}

}  // namespace

std::string_view ProblemCode(ProblemKind kind) {
  const KindText* k = Find(kind);
  return k == nullptr ? std::string_view() : k->code;
}

ProblemKind ProblemKindOf(int status, std::string_view message) {
  for (const auto& answer : kPlainAnswers) {
    if (answer.status == status && (answer.message.empty() || answer.message == message)) return answer.kind;
  }
  return status >= 400 ? (status >= 500 ? ProblemKind::InternalError : ProblemKind::BadRequest) : ProblemKind::None;
}

bool AcceptsProblemForm(const boost::beast::http::fields& headers) {
  const auto [first, last] = headers.equal_range(boost::beast::http::field::accept);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      if (NamesProblemForm(list.substr(0, comma))) return true;
      list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    }
  }
  return false;
}

void ToProblemForm(ResponseWriter& w) {
  const ProblemRecord& problem = w.Problem();
  const KindText* k = Find(problem.kind);
  if (k == nullptr || w.Status() < 400) return;
  // The plain text, where it says more than the title (not the JSON of a TSE error).
  std::string_view plain = w.Body();
  if (!plain.empty() && plain.back() == '\n') plain.remove_suffix(1);
  nlohmann::ordered_json body = {
      {"type", "urn:ornika:problem:" + std::string(k->code)},
      {"title", k->title},
      {"status", w.Status()},
      {"code", k->code},
  };
  if (problem.tseCode) body["tseCode"] = *problem.tseCode;
  if (!plain.empty() && !plain.starts_with('{')) body["detail"] = plain;
  w.Answer().body() = body.dump() + "\n";
  w.Header().Set("Content-Type", kProblemMediaType);
}

void FinishAnswer(ResponseWriter& w, const boost::beast::http::fields& headers) {
  if (w.Problem().kind != ProblemKind::None && AcceptsProblemForm(headers)) ToProblemForm(w);
}

void FinishAnswer(ResponseWriter& w, bool problemForm) {
  if (problemForm) ToProblemForm(w);
}

}  // namespace ornika
