/*
 * Collects a call's parameters through chained setters and joins them as escaped name=value pairs
 * in the map's name order. Values that are empty, zero, negative or false never enter the map.
 */
#include "query.hpp"

#include "pipeline.hpp"
#include "urls.hpp"

namespace larkspan {

query& query::set(std::string_view name, std::string_view value) {
  // An empty value is skipped, not stored, so a value set earlier stays.
  if (!value.empty()) values_.insert_or_assign(std::string(name), std::string(value));
  return *this;
}

query& query::setInt(std::string_view name, long long n) {
  if (n > 0) values_.insert_or_assign(std::string(name), std::to_string(n));
  return *this;
}

query& query::setBool(std::string_view name, bool b) {
  if (b) values_.insert_or_assign(std::string(name), "true");
  return *this;
}

query& query::tenant(std::string_view own, const Client& c) {
  return set("tenant", own.empty() ? std::string_view(pipeline(c).tenant()) : own);
}

std::string query::encode() const {
  std::string out;
  for (const auto& [name, value] : values_) {
    if (!out.empty()) out += '&';
    out += queryEscape(name);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

}  // namespace larkspan
