// Perl-compatible regular expressions over UTF-8 text (PCRE2, 8-bit, UTF
// mode). Character classes such as \d and \s stay ASCII. A compiled pattern
// is immutable and may be shared by any number of threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class Regex {
 public:
  // Compiles `pattern` (UTF-8); a bad pattern is an error.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  struct Span {
    size_t Offset = 0;  // in bytes of the subject
    size_t Length = 0;
  };

  // The first non-empty match at or after byte `start` of `subject`.
  std::optional<Span> Find(std::string_view subject, size_t start = 0) const;

  // The text of the first non-empty match, if any.
  std::optional<std::string> FirstMatch(std::string_view subject) const;

  // The texts of all non-empty matches, left to right, each search starting
  // where the previous match ended.
  // Both check the subject's UTF-8 once and take time linear in its length.
  std::vector<std::string> AllMatches(std::string_view subject) const;
  // The same matches as spans of the subject.
  std::vector<Span> AllSpans(std::string_view subject) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace kelvane
