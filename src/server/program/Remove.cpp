// kelvane-server remove: takes entries out of the catalogue by hash.
#include <cstdio>

#include "server/Ed2kLinks.h"
#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {

int Remove(const std::string& db, const std::vector<std::string>& hashes) {
  // All hashes are checked before the catalogue is opened, so a single malformed one ends the
  // command with kUsageError and nothing is removed.
  for (const std::string& hash : hashes) {
    if (!NormalHash(hash)) {
      Say("不是 32 位十六进制哈希：" + hash, "not a hash of 32 hexadecimal digits: " + hash);
      return kUsageError;
    }
  }
  auto catalogue = Open(db);
  if (!catalogue || RefusedAsReadOnly(*catalogue, db))
    return kCannotRead;
  try {
    // Sums what each catalogue Remove call returns for its hash; a hash given twice is passed on
    // twice.
    std::int64_t removed = 0;
    for (const std::string& hash : hashes)
      removed += catalogue->Remove(hash);
    std::printf("删除 (removed): %lld\n", static_cast<long long>(removed));
  } catch (const CatalogueError& e) {
    Say("无法写入目录", std::string("cannot write the catalogue: ") + e.what());
    return kCannotRead;
  }
  return kOk;
}

}  // namespace kelvane::server::program
