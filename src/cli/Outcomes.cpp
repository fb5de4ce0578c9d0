#include "Outcomes.h"

#include <string>

#include "ExitStatus.h"
#include "Interrupts.h"

namespace kelvane::cli {

int NothingFound(Console& console) {
  console.Notice("没有搜索到资源！", "nothing found");
  return kNothingFound;
}

int SearchFailed(Console& console, std::string_view chinese, std::string_view english) {
  console.Notice("搜索失败：" + std::string(chinese), "search failed: " + std::string(english));
  return kSearchFailed;
}

int WaitFailed(WaitResult result, Console& console) {
  if (result == WaitResult::kInterrupted) {
    // As a shell reports a program that a signal ended: 130 for Ctrl+C; or
    // 3 when --max-time ran out.
    return EndEarly(console);
  }
  return SearchFailed(console, "工作线程没有应答就结束了", "the worker ended without an answer");
}

}  // namespace kelvane::cli
