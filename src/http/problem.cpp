/*
 * Reads a request's Accept fields for the problem form and rewrites recorded errors into it. The
 * wish is taken either from the headers or from a flag found earlier; both ways of finishing end
 * in ToProblemForm, which passes over an answer without a kind or with a status below 400.
 * Finishing has to come after status, body and kind are set, because the object is built from all
 * three.
 */
#include "http/problem.hpp"

#include <boost/beast/core/string.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "http/http_types.hpp"

namespace ornika {
namespace {

// Strips only space and tab, the optional whitespace of HTTP lists; the result still points into
// the caller's text.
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
  // Other parameters are passed over and the first q decides; an element without one has full
  // weight.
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

std::string_view ProblemCode(const ProblemKind* kind) { return kind == nullptr ? std::string_view() : kind->code; }

const ProblemKind* TransportProblemKind(int status) {
  switch (status) {
    case 400:
    case 501:
      return &kBadRequestProblem;
    case 404:
      return &kNotFoundProblem;
    case 405:
      return &kMethodNotAllowedProblem;
    case 413:
    case 431:
      return &kTooLargeProblem;
    case 503:
      return &kOverloadedProblem;
    default:
      // This test has to precede the one for 400, which a 502 would pass too. So 502 is an
      // internal error, 418 malformed and 302 no error.
      if (status >= 500) return &kInternalErrorProblem;
      return status >= 400 ? &kBadRequestProblem : nullptr;
  }
}

bool AcceptsProblemForm(const boost::beast::http::fields& headers) {
  // A request may carry several Accept fields; they are read as one list, in which a single
  // accepting element is enough.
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
  const ProblemKind* k = problem.kind;
  if (k == nullptr || w.Status() < 400) return;
  // The plain text, where it says more than the title (not the JSON of a TSE error).
  std::string_view plain = w.Body();
  // `plain` is a view into the answer's body, so the body must stay untouched until the object has
  // its own copy.
  if (!plain.empty() && plain.back() == '\n') plain.remove_suffix(1);
  // The ordered form writes the members in the order they are added, with the optional ones last.
  nlohmann::ordered_json body = {
      {"type", "urn:ornika:problem:" + std::string(k->code)},
      {"title", k->title},
      {"status", w.Status()},
      {"code", k->code},
  };
  if (!problem.memberName.empty() && problem.memberValue) body[std::string(problem.memberName)] = *problem.memberValue;
  if (!plain.empty() && !plain.starts_with('{')) body["detail"] = plain;
  w.Answer().body() = body.dump() + "\n";
  w.Header().Set("Content-Type", kProblemMediaType);
}

void FinishAnswer(ResponseWriter& w, const boost::beast::http::fields& headers) {
  if (w.Problem().kind != nullptr && AcceptsProblemForm(headers)) ToProblemForm(w);
}

void FinishAnswer(ResponseWriter& w, bool problemForm) {
  if (problemForm) ToProblemForm(w);
}

}  // namespace ornika
