// kelvane-server import: adds the links of files (or standard input).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>

#include "server/Importer.h"
#include "server/program/CommandSupport.h"
#include "server/program/Commands.h"

namespace kelvane::server::program {
namespace {

// Rejections may hold fewer lines than Rejected counts; the remainder is summed in one line.
void PrintCounts(const Importer& importer) {
  std::printf("新增 (added): %lld\n已有 (already present): %lld\n拒绝 (rejected): %lld\n",
              static_cast<long long>(importer.Added()), static_cast<long long>(importer.Present()),
              static_cast<long long>(importer.Rejected()));
  for (const std::string& rejection : importer.Rejections())
    std::printf("  %s\n", rejection.c_str());
  const auto more = importer.Rejected() - static_cast<std::int64_t>(importer.Rejections().size());
  if (more > 0)
    std::printf("  …另有 %lld 条被拒绝 (and %lld more rejected)\n", static_cast<long long>(more),
                static_cast<long long>(more));
}

// A full disk, a damaged catalogue, no memory left: what the import
// committed stays, and is told before why it stopped.
int ImportStopped(Importer& importer, const std::string& chinese, const std::string& english) {
  importer.Abandon();
  PrintCounts(importer);
  // Flushed so the counts reach stdout before the reason goes to stderr.
  std::fflush(stdout);
  Say(chinese, english);
  return kCannotRead;
}

int ImportInto(Catalogue& catalogue, const std::vector<std::string>& files) {
  Importer importer(catalogue);
  bool unreadable = false;
  bool barShown = false;
  try {
    for (const std::string& file : files) {
      // Standard input gets no progress bar, since its size is not measured.
      if (file == "-") {
        importer.Read(std::cin, "-", "");
        continue;
      }
      std::ifstream in(file, std::ios::binary);
      // An unreadable file does not stop the others; it only sets the exit status.
      if (!in) {
        Say("无法读取 " + file, "cannot read " + file);
        unreadable = true;
        continue;
      }
      in.seekg(0, std::ios::end);
      // A failed tellg gives -1, clamped to 0, and a size of 0 keeps Progress off.
      const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
      in.seekg(0, std::ios::beg);
      Progress progress(file, size);
      // Remembers whether any bar was shown, so the tidying line appears only in that case.
      barShown = barShown || progress.On();
      importer.Read(in, file, file, [&](std::uint64_t done) { progress(done); });
      // An I/O error part way through; what was read of the file so far has been passed to the
      // importer.
      if (in.bad()) {
        Say("读取中断 " + file, "reading stopped in " + file);
        unreadable = true;
      }
    }
    // Flush runs before the notice, so the notice covers only Finish.
    importer.Flush();
    // The end of a large import merges the search index: seconds for
    // millions of entries.
    const Notice tidying(barShown, "整理搜索索引… (tidying the search index…)");
    importer.Finish();
  } catch (const CatalogueError& e) {
    return ImportStopped(importer, "无法写入目录，导入中止",
                         std::string("cannot write the catalogue, import stopped: ") + e.what());
  } catch (const std::bad_alloc&) {
    return ImportStopped(importer, "内存不足，导入中止", "out of memory, import stopped");
  } catch (const std::exception& e) {
    return ImportStopped(importer, "导入中止", std::string("import stopped: ") + e.what());
  }
  PrintCounts(importer);
  // An unreadable file outranks rejections in the exit status.
  if (unreadable)
    return kCannotRead;
  return importer.Rejected() > 0 ? kSomeRejected : kOk;
}

}  // namespace

// Catches an allocation failure in Open, before any import state exists.
int Import(const std::string& db, const std::vector<std::string>& files) {
  try {
    auto catalogue = Open(db);
    if (!catalogue || RefusedAsReadOnly(*catalogue, db))
      return kCannotRead;
    return ImportInto(*catalogue, files);
  } catch (const std::bad_alloc&) {
    // before anything was read
    Say("内存不足，导入中止", "out of memory, import stopped");
    return kCannotRead;
  }
}

}  // namespace kelvane::server::program
