#include "wire/Ed2kLink.h"

#include "support/TextHelpers.h"

namespace kelvane::wire {

bool IsEd2kLink(std::u16string_view text) {
  constexpr std::u16string_view kScheme = u"ed2k://";
  if (text.size() < kScheme.size() || !SameTextAscii(text.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  std::u16string_view rest = text.substr(kScheme.size());
  if (!rest.empty() && rest.front() == u'|') {
    rest.remove_prefix(1);
  }
  return !rest.empty();
}

}  // namespace kelvane::wire
