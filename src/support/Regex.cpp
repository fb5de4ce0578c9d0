#include "Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <stdexcept>

namespace kelvane {

struct Regex::Code {
  pcre2_code* compiled = nullptr;
  ~Code() { pcre2_code_free(compiled); }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) {
      throw std::bad_alloc();
    }
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Regex::Regex(std::string_view pattern) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  PCRE2_UTF, &error, &offset, nullptr);
  if (code_->compiled == nullptr) {
    throw std::invalid_argument("bad regular expression at " + std::to_string(offset) + ": " +
                                ErrorText(error));
  }
}

Regex::~Regex() = default;

namespace {

// One match attempt from byte `start`. `options` carries PCRE2_NO_UTF_CHECK
// once the caller knows the subject to be valid UTF-8: without it PCRE2
// validates the whole rest of the subject on every call, which makes a walk
// over many matches quadratic.
std::optional<Regex::Span> MatchAt(const pcre2_code* code, pcre2_match_data* data,
                                   std::string_view subject, size_t start, uint32_t options) {
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, PCRE2_NOTEMPTY | options, data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    return std::nullopt;
  }
  if (rc < 0) {
    throw std::runtime_error("regular expression failed: " + ErrorText(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  return Regex::Span{ovector[0], ovector[1] - ovector[0]};
}

}  // namespace

std::optional<Regex::Span> Regex::Find(std::string_view subject, size_t start) const {
  if (start > subject.size()) {
    return std::nullopt;
  }
  // Match data per call: the compiled pattern is shared between threads.
  MatchData match(code_->compiled);
  return MatchAt(code_->compiled, match.data, subject, start, 0);
}

std::optional<std::string> Regex::FirstMatch(std::string_view subject) const {
  const auto span = Find(subject);
  if (!span) {
    return std::nullopt;
  }
  return std::string(subject.substr(span->Offset, span->Length));
}

std::vector<Regex::Span> Regex::AllSpans(std::string_view subject) const {
  std::vector<Span> spans;
  MatchData match(code_->compiled);
  // The first attempt checks the whole subject (an invalid one is an error);
  // later attempts start where a match ended, always on a character
  // boundary of text already known to be valid.
  uint32_t options = 0;
  size_t start = 0;
  while (auto span = MatchAt(code_->compiled, match.data, subject, start, options)) {
    spans.push_back(*span);
    start = span->Offset + span->Length;
    options = PCRE2_NO_UTF_CHECK;
  }
  return spans;
}

std::vector<std::string> Regex::AllMatches(std::string_view subject) const {
  std::vector<std::string> matches;
  for (const Span& span : AllSpans(subject)) {
    matches.emplace_back(subject.substr(span.Offset, span.Length));
  }
  return matches;
}

}  // namespace kelvane
