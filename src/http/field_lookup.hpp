// Lookups of a known header field by walking the fields in the order they arrived. Beast's own
// find, count and equal_range compare the field's name letter by letter along its ordered set
// for every lookup; a request holds a handful of fields, each of which already carries its name
// as an enumerator, so one walk comparing those is several times cheaper on every request. The
// answers are the same: equal names have equal enumerators, and fields of one name keep their
// order of arrival in both walks.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <string_view>

namespace ornika {

// The value of the first field named `name` (a known field, not field::unknown), or the empty text.
template <class Fields>
[[nodiscard]] std::string_view FirstFieldValue(const Fields& fields, boost::beast::http::field name) {
  for (const auto& f : fields) {
    if (f.name() == name) return f.value();
  }
  return {};
}

// How many fields are named `name` (a known field, not field::unknown).
template <class Fields>
[[nodiscard]] std::size_t FieldCount(const Fields& fields, boost::beast::http::field name) {
  std::size_t n = 0;
  for (const auto& f : fields) {
    if (f.name() == name) ++n;
  }
  return n;
}

// Calls visit(value) for every field named `name` (a known field), in their order.
template <class Fields, class Visit>
void ForEachFieldValue(const Fields& fields, boost::beast::http::field name, Visit&& visit) {
  for (const auto& f : fields) {
    if (f.name() == name) visit(f.value());
  }
}

}  // namespace ornika
