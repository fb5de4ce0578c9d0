// Resolving a detail page address written relative in a result page, the way
// a browser resolves a link (RFC 3986, section 5.2).
#include <optional>
#include <string>
#include <string_view>

#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"

namespace kelvane {
namespace {

struct UrlParts {
  std::u16string scheme;  // without ":"
  std::optional<std::u16string> authority;
  std::u16string path;
  std::optional<std::u16string> query;
  std::optional<std::u16string> fragment;
};

bool IsSchemeChar(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) {
    return letter;
  }
  return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// The scheme keeps its written case: only the length of UrlScheme's lowercased result is used.
UrlParts Split(std::u16string_view url) {
  UrlParts parts;
  const std::u16string scheme = UrlScheme(url);
  if (!scheme.empty()) {
    parts.scheme = std::u16string(url.substr(0, scheme.size()));
    url.remove_prefix(scheme.size() + 1);
  }
  // The fragment is cut off before the query, so a "?" after "#" stays in the fragment, and the
  // authority below then ends at the first "/" alone.
  if (const size_t hash = url.find(u'#'); hash != std::u16string_view::npos) {
    parts.fragment = std::u16string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const size_t question = url.find(u'?'); question != std::u16string_view::npos) {
    parts.query = std::u16string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  if (url.substr(0, 2) == u"//") {
    url.remove_prefix(2);
    const size_t slash = url.find(u'/');
    parts.authority = std::u16string(url.substr(0, slash));
    url = slash == std::u16string_view::npos ? std::u16string_view() : url.substr(slash);
  }
  parts.path = std::u16string(url);
  return parts;
}

// Removes "." and ".." segments of a path.
std::u16string RemoveDotSegments(std::u16string_view input) {
  std::u16string output;
  while (!input.empty()) {
    if (input.substr(0, 3) == u"../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == u"./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == u"/./") {
      input.remove_prefix(2);
    } else if (input == u"/.") {
      input = u"/";
    } else if (input.substr(0, 4) == u"/../" || input == u"/..") {
      // A ".." segment drops the last segment written to output together with its slash: output
      // "/a/b" and input "/../c" leave "/a", and the next pass gives "/a/c".
      input = input.size() == 3 ? std::u16string_view(u"/") : input.substr(3);
      const size_t last = output.rfind(u'/');
      output.erase(last == std::u16string::npos ? 0 : last);
    } else if (input == u"." || input == u"..") {
      input = {};
    } else {
      // Copies one segment with its leading slash, up to but not including the next slash.
      const size_t next = input.find(u'/', input[0] == u'/' ? 1 : 0);
      const size_t length = next == std::u16string_view::npos ? input.size() : next;
      output += input.substr(0, length);
      input.remove_prefix(length);
    }
  }
  return output;
}

std::u16string Merge(const UrlParts& base, std::u16string_view path) {
  if (base.authority && base.path.empty()) {
    return u"/" + std::u16string(path);
  }
  // Otherwise the base path up to and including its last slash is kept: base "/x/y.html" and
  // "z.html" give "/x/z.html"; a base path with no slash gives the reference alone.
  const size_t slash = base.path.rfind(u'/');
  const std::u16string directory =
      slash == std::u16string::npos ? std::u16string() : base.path.substr(0, slash + 1);
  return directory + std::u16string(path);
}

std::u16string Join(const UrlParts& parts) {
  std::u16string url;
  if (!parts.scheme.empty()) {
    url += parts.scheme + u":";
  }
  if (parts.authority) {
    url += u"//" + *parts.authority;
  }
  url += parts.path;
  if (parts.query) {
    url += u"?" + *parts.query;
  }
  if (parts.fragment) {
    url += u"#" + *parts.fragment;
  }
  return url;
}

bool IsAsciiBlank(char16_t c) {
  // Only these six ASCII characters count; other Unicode spaces are kept.
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

std::u16string_view StripAsciiBlanks(std::u16string_view text) {
  while (!text.empty() && IsAsciiBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsAsciiBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::u16string UrlScheme(std::u16string_view url) {
  size_t i = 0;
  while (i < url.size() && IsSchemeChar(url[i], i == 0)) {
    ++i;
  }
  // There is no scheme when the first character is not a letter, when the name runs to the end, or
  // when it stops at anything but ":"; "a/b:c" has none.
  if (i == 0 || i >= url.size() || url[i] != u':') {
    return {};
  }
  std::u16string scheme(url.substr(0, i));
  for (char16_t& c : scheme) {
    if (c >= u'A' && c <= u'Z') {
      c += u'a' - u'A';
    }
  }
  return scheme;
}

std::u16string ResolveDetailUrl(const std::u16string& pageUrl, const std::u16string& written) {
  const std::u16string_view detailUrl = StripAsciiBlanks(written);
  // A cell without a real link: resolved, it would name the result page
  // itself and its fetch would look like a success.
  if (detailUrl.empty() || detailUrl[0] == u'#') {
    return {};
  }
  // An absolute reference is returned as written, without dot-segment removal or a change of case.
  if (!UrlScheme(detailUrl).empty()) {
    return std::u16string(detailUrl);
  }
  const UrlParts base = Split(pageUrl);
  const UrlParts reference = Split(detailUrl);
  UrlParts target;
  target.scheme = base.scheme;
  target.fragment = reference.fragment;
  // A reference starting with "//" takes only the page's scheme.
  if (reference.authority) {
    target.authority = reference.authority;
    target.path = RemoveDotSegments(reference.path);
    target.query = reference.query;
    return Join(target);
  }
  target.authority = base.authority;
  // A reference that is only a query, such as "?page=2", keeps the page's path.
  if (reference.path.empty()) {
    target.path = base.path;
    target.query = reference.query ? reference.query : base.query;
  } else {
    target.path =
        RemoveDotSegments(reference.path[0] == u'/' ? reference.path : Merge(base, reference.path));
    target.query = reference.query;
  }
  return Join(target);
}

}  // namespace kelvane
