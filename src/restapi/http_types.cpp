/*
 * Looks up header, query and route values for handlers and fills in their answers. The first
 * WriteHeader or Write settles the status, so HTTPError sets the status before it writes the
 * message. Header and route lookups give empty text for a missing name, just as for an empty
 * value.
 */
#include "restapi/http_types.hpp"

#include <boost/url/parse_query.hpp>

namespace ornika {

std::string HeaderFields::Get(std::string_view name) const {
  const auto found = find(name);
  return found == end() ? std::string() : std::string(found->value());
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return std::nullopt;
  for (const auto& param : *params) {
    // A parameter without "=" gives empty text, while an absent name or a query that does not
    // parse gives nullopt.
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : std::string();
  }
  return std::nullopt;
}

void ResponseWriter::WriteHeader(int status) {
  if (headerWritten_) return;
  headerWritten_ = true;
  message_.result(static_cast<unsigned>(status));
}

void ResponseWriter::Write(std::string_view data) {
  headerWritten_ = true;
  message_.body().append(data);
}

void ResponseWriter::Undelivered() {
  // The hook is cleared before it runs, so a second call, even from inside the hook, does nothing.
  if (auto hook = std::exchange(undelivered_, nullptr)) hook();
}

std::string RouteParams::ByName(std::string_view name) const {
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return {};
}

void HTTPError(ResponseWriter& w, std::string_view message, int status) {
  HTTPError(w, message, status, ProblemRecord{.kind = ProblemKindOf(status, message), .tseCode = std::nullopt});
}

void HTTPError(ResponseWriter& w, std::string_view message, int status, ProblemRecord problem) {
  w.SetProblem(problem);
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace ornika
