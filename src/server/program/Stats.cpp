// kelvane-server stats: entries, total size, searches and usage reports per
// day. The texts come from the network (application names) or from a file
// anyone may have written: their control characters are shown as escapes,
// never sent to the operator's terminal.
#include <cstdio>

#include "server/Printable.h"
#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {

int Stats(const std::string& db) {
  auto catalogue = Open(db);
  if (!catalogue)
    return kCannotRead;
  try {
    const auto stats = catalogue->Stats();
    std::printf("条目 (entries): %lld\n总大小 (total size): %lld\n",
                static_cast<long long>(stats.Entries), static_cast<long long>(stats.TotalSize));
    std::printf("每日搜索 (searches per day):\n");
    for (const auto& day : stats.SearchesPerDay)
      std::printf("  %s %lld\n", EscapeControls(day.Day).c_str(),
                  static_cast<long long>(day.Count));
    std::printf("每日使用报告 (usage reports per day and application):\n");
    for (const auto& report : stats.UsageReportsPerDay)
      std::printf("  %s %s %lld\n", EscapeControls(report.Day).c_str(),
                  EscapeControls(report.AppName).c_str(), static_cast<long long>(report.Count));
  } catch (const CatalogueError& e) {
    Say("无法读取目录", std::string("cannot read the catalogue: ") + e.what());
    return kCannotRead;
  }
  return kOk;
}

}  // namespace kelvane::server::program
