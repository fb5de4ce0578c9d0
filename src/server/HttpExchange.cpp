/*
 * Reads a request target into a decoded path and ordered query fields, and looks up query fields
 * and headers by name. Query names and values use form decoding; the path uses plain percent
 * decoding.
 */
#include "server/HttpExchange.h"

#include <algorithm>

#include "support/TextHelpers.h"

namespace kelvane::server {
namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// A query's value: "+" is a blank there (form encoding), unlike in the path.
std::string QueryDecode(std::string_view text) {
  // "+" becomes a blank before percent decoding, so an escaped "%2B" still comes out as a plus:
  // "a+b" gives "a b", "a%2Bb" gives "a+b".
  std::string blanks(text);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return PercentDecode(blanks);
}

}  // namespace

// Names are compared exactly, and the first match wins when a field repeats.
std::optional<std::string> HttpRequest::QueryField(std::string_view name) const {
  for (const auto& [key, value] : Query) {
    if (key == name)
      return value;
  }
  return std::nullopt;
}

// Header names are compared with ASCII letters folded, so "content-type" finds "Content-Type".
std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (SameAscii(key, name))
      return value;
  }
  return std::nullopt;
}

void ReadTarget(std::string_view target, HttpRequest& request) {
  const size_t question = target.find('?');
  request.Path = PercentDecode(target.substr(0, question));
  // Cleared so that a request object used again keeps no fields of an earlier target.
  request.Query.clear();
  if (question == std::string_view::npos)
    return;
  const std::string_view query = target.substr(question + 1);
  size_t start = 0;
  // The "<=" reads the item after the last "&". Empty items, as in "a&&b", are skipped, and an
  // item without "=" gets an empty value. "q=ubuntu+desktop&page=2" gives ("q", "ubuntu desktop")
  // and ("page", "2").
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const size_t equals = item.find('=');
      request.Query.emplace_back(
          QueryDecode(item.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : QueryDecode(item.substr(equals + 1)));
    }
    start = end + 1;
  }
}

}  // namespace kelvane::server
