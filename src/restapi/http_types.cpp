#include "restapi/http_types.hpp"

#include <boost/url/parse_query.hpp>
#include <strings.h>

namespace ornika {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HeaderMap::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (SameName(k, name)) return v;
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

void HeaderMap::Set(std::string_view name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
  fields_.emplace_back(std::string(name), std::move(value));
}

void HeaderMap::Add(std::string_view name, std::string value) { fields_.emplace_back(std::string(name), std::move(value)); }

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return std::nullopt;
  for (const auto& param : *params) {
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : std::string();
  }
  return std::nullopt;
}

void ResponseWriter::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseWriter::Write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  body_.append(data);
}

void ResponseWriter::Undelivered() {
  if (auto hook = std::exchange(undelivered_, nullptr)) hook();
}

std::string RouteParams::ByName(std::string_view name) const {
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return {};
}

void HTTPError(ResponseWriter& w, std::string_view message, int status) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace ornika
