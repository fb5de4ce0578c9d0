#include "server/postgres/PgText.h"

#include <cstdio>

namespace kelvane::server::pg {
namespace {

// Appends `text` between `quote`s, with a quote or backslash inside escaped
// by `escape` (tsquery doubles a quote; array literals use backslashes).
void AppendQuoted(std::string& out, std::string_view text, char quote, char escape) {
  out.push_back(quote);
  for (char c : text) {
    if (c == quote)
      out.push_back(escape);
    else if (c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(quote);
}

}  // namespace

// The lexemes are taken as written, without any parsing; a quote or a
// backslash in them is escaped all the same.
std::optional<std::string> TsQuery(const std::vector<KeywordToken>& tokens) {
  if (tokens.empty())
    return std::nullopt;
  std::string query;
  for (const KeywordToken& token : tokens) {
    if (token.Text.size() > kMaxLexemeBytes)
      return std::nullopt;
    if (!query.empty())
      query += " & ";
    AppendQuoted(query, token.Text, '\'', '\'');
    if (token.Prefix)
      query += ":*";
  }
  return query;
}

std::string Lexemes(std::string_view name) {
  std::string text;
  for (const std::string& token : NameTokens(name)) {
    if (token.size() > kMaxLexemeBytes)
      continue;
    if (!text.empty())
      text.push_back(' ');
    text += token;
  }
  return text;
}

std::string TextArray(const std::vector<std::string>& items) {
  std::string array = "{";
  for (const std::string& item : items) {
    if (array.size() > 1)
      array.push_back(',');
    AppendQuoted(array, item, '"', '\\');
  }
  return array + "}";
}

std::string FloatArray(const std::vector<double>& numbers) {
  std::string array = "{";
  for (const double number : numbers) {
    if (array.size() > 1)
      array.push_back(',');
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", number);
    array += text;
  }
  return array + "}";
}

BinaryCopy::BinaryCopy() {
  // The signature, then no flags and no header extension.
  data_.append("PGCOPY\n\377\r\n\0", 11).append(8, '\0');
}

void BinaryCopy::Row(std::int16_t fields) {
  BigEndian(fields, 2);
}

void BinaryCopy::Field(std::string_view bytes) {
  BigEndian(static_cast<std::int64_t>(bytes.size()), 4);
  data_.append(bytes);
}

void BinaryCopy::Field(std::int64_t value) {
  BigEndian(8, 4);
  BigEndian(value, 8);
}

std::string_view BinaryCopy::Finish() {
  if (!finished_) {
    BigEndian(-1, 2);
    finished_ = true;
  }
  return data_;
}

void BinaryCopy::BigEndian(std::int64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    data_.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
}

}  // namespace kelvane::server::pg
