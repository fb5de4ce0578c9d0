// Import into a catalogue: reads sources of any kind (see ImportReaders.h),
// adds the links in batches of one transaction each, counts and keeps the
// first rejections. A batch once committed stays, whatever happens after,
// and importing the same source again adds only what is missing. A batch is
// added on a thread of its own while the next one is read; batches are
// added one at a time, in the order of the sources, and a batch that fails
// stops the import at the next batch (or at Finish) with its error.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <istream>
#include <string>
#include <vector>

#include "server/Catalogue.h"

namespace kelvane::server {

class Importer {
 public:
  static constexpr std::size_t kDefaultBatch = 20000;
  // Rejections kept with their place and reason; the rest are only counted.
  static constexpr std::size_t kKeptRejections = 20;
  // A longer line is rejected whole (its links are not looked for): a
  // saved page that holds its whole text in one line stays well below it.
  static constexpr std::size_t kMaxLine = 16u << 20;

  explicit Importer(Catalogue& catalogue, std::size_t batchSize = kDefaultBatch);
  // Waits for the batch being added, if any.
  ~Importer();
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  // Reads `in` to its end. `label` names the source in rejections ("-" for
  // standard input), `fileName` helps to tell its kind. `progress`, when
  // given, hears the bytes read so far now and then.
  void Read(std::istream& in, const std::string& label, const std::string& fileName,
            const std::function<void(std::uint64_t)>& progress = {});

  // Commits what waits in the last batch and waits until every batch is in.
  void Flush();

  // Flushes, then lets the catalogue tidy its index (see
  // Catalogue::BeginBulkAdd).
  void Finish();

  // After a failure: waits for the batch being added and counts it if it
  // went in (a failure of its own is dropped: the first one is the one to
  // tell); what waits in the next batch is dropped. The counts are then
  // what the catalogue holds of this import.
  void Abandon() noexcept;

  std::int64_t Added() const { return added_; }
  std::int64_t Present() const { return present_; }
  std::int64_t Rejected() const { return rejected_; }
  // "file:line: reason" (a record number for binary files), the first few.
  const std::vector<std::string>& Rejections() const { return rejections_; }

 private:
  void Add(NewEntry&& entry);
  void Commit();
  void Settle();  // waits for the batch being added, and counts it
  void Reject(const std::string& where, const std::string& reason);

  Catalogue& catalogue_;
  std::size_t batchSize_;
  std::vector<NewEntry> batch_;
  std::future<AddCounts> adding_;  // the batch being added
  bool begun_ = false;             // the catalogue was told of the import (BeginBulkAdd)
  std::int64_t added_ = 0;
  std::int64_t present_ = 0;
  std::int64_t rejected_ = 0;
  std::vector<std::string> rejections_;
};

}  // namespace kelvane::server
