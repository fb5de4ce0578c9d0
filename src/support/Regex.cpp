#include "Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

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

std::optional<Regex::Span> Regex::Find(std::string_view subject, size_t start) const {
  if (start > subject.size()) {
    return std::nullopt;
  }
  // Match data per call: the compiled pattern is shared between threads.
  MatchData match(code_->compiled);
  const int rc = pcre2_match(code_->compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), start, PCRE2_NOTEMPTY, match.data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) {
    return std::nullopt;
  }
  if (rc < 0) {
    throw std::runtime_error("regular expression failed: " + ErrorText(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
  return Span{ovector[0], ovector[1] - ovector[0]};
}

std::optional<std::string> Regex::FirstMatch(std::string_view subject) const {
  const auto span = Find(subject);
  if (!span) {
    return std::nullopt;
  }
  return std::string(subject.substr(span->Offset, span->Length));
}

std::vector<std::string> Regex::AllMatches(std::string_view subject) const {
  std::vector<std::string> matches;
  size_t start = 0;
  while (auto span = Find(subject, start)) {
    matches.emplace_back(subject.substr(span->Offset, span->Length));
    start = span->Offset + span->Length;
  }
  return matches;
}

}  // namespace kelvane
