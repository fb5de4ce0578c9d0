// The catalogue of ed2k links behind the server, as one small interface that
// every storage implements (the embedded SQLite file, a shared PostgreSQL
// database). Every storage gives the same answers: the same entries for the
// same keywords (see Keywords.h for the matching rules), newest entry first.
//
// A Catalogue object is shared by all threads of a server: every member may
// be called from any thread at any time. Failures of the storage are thrown
// as CatalogueError (or one of the kinds below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::server {

// The layout version of the catalogue file that this program writes. A
// catalogue of a newer layout, or a file that is no catalogue at all, is
// refused untouched; one of an older layout is brought up to date when it is
// first opened. (The PostgreSQL storage counts its own, kPgLayoutVersion.)
//   1  the entries, their token index, the counts
//   2  each entry's time of adding
inline constexpr std::int32_t kLayoutVersion = 2;

// A failure of the storage (cannot open, cannot write, broken connection).
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The catalogue cannot be used at all: not a catalogue, a newer layout, an
// unreadable file. Nothing was changed.
class CatalogueRefused : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

// The file is a catalogue that cannot be read as one: bytes in it were
// overwritten, or it was cut short. The text says "damaged catalogue" and
// the storage's reason. Nothing was changed.
class CatalogueDamaged : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

// A change was asked of a catalogue that this program may only read (see
// Catalogue::Writable).
class CatalogueReadOnly : public CatalogueError {
 public:
  using CatalogueError::CatalogueError;
};

// A link as import hands it to the storage, already checked (see Ed2kLinks.h).
struct NewEntry {
  std::string Name;  // decoded, valid UTF-8
  std::string Link;  // the whole ed2k link as it was found
  std::int64_t Size = 0;
  std::string Hash;  // 32 hexadecimal digits, lower case
};

// An entry of the catalogue.
struct Entry {
  std::int64_t Id = 0;  // grows with every entry added: the order of "newest first"
  std::string Name;
  std::string Link;
  std::int64_t Size = 0;
  std::string Hash;  // lower case
  // When it was added, in seconds since 1970-01-01 UTC: the time of its batch
  // (the storage's clock), or, for an entry older than the catalogue's
  // layout 2, the time the catalogue was brought to it.
  std::int64_t Added = 0;
};

struct AddCounts {
  std::int64_t Added = 0;
  std::int64_t Present = 0;  // the same (hash, size) was already there
};

struct DayCount {
  std::string Day;  // "YYYY-MM-DD" (UTC)
  std::int64_t Count = 0;
};

struct DayAppCount {
  std::string Day;
  std::string AppName;
  std::int64_t Count = 0;
};

struct CatalogueStats {
  std::int64_t Entries = 0;
  std::int64_t TotalSize = 0;
  std::vector<DayCount> SearchesPerDay;           // oldest day first
  std::vector<DayAppCount> UsageReportsPerDay;    // by day, then application name
};

class Catalogue {
 public:
  virtual ~Catalogue() = default;

  // False for a catalogue opened read-only (a file in a read-only folder or
  // on read-only media, or one this program may not write): it is searched,
  // counted and exported, and every change throws CatalogueReadOnly.
  virtual bool Writable() const { return true; }

  // Adds the entries in one transaction: all or none. One entry per (hash,
  // size); an entry already there, under any name, is counted as present and
  // left as it is (also when the batch holds it twice).
  virtual AddCounts AddBatch(const std::vector<NewEntry>& entries) = 0;

  // Around a long run of AddBatch calls (an import): a storage may put off
  // tidying its index while the batches come and tidy it once at the end, so
  // that searches afterwards are as fast as they can be. An import that
  // stops in between leaves a catalogue that works; the next one tidies it.
  virtual void BeginBulkAdd() {}
  virtual void EndBulkAdd() {}

  // Removes every entry with this hash (32 hexadecimal digits, any case);
  // gives the number removed.
  virtual std::int64_t Remove(std::string_view hash) = 0;

  // The entries whose names match the keywords, newest first, skipping the
  // first `offset`; at most `max`. Keywords without a token find nothing.
  virtual std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                                    std::int64_t max) = 0;

  // How many entries match the keywords in all.
  virtual std::int64_t CountMatches(std::string_view keywords) = 0;

  // How many entries the catalogue holds.
  virtual std::int64_t CountEntries() { return Stats().Entries; }

  // Up to `max` entries picked at random, a different pick on each call,
  // without reading the whole catalogue.
  virtual std::vector<Entry> Lucky(std::int64_t max) = 0;

  // The entry with this id, if there is one.
  virtual std::optional<Entry> ById(std::int64_t id) = 0;

  virtual CatalogueStats Stats() = 0;

  // Every entry, oldest first, handed to `each` one after another.
  virtual void Export(const std::function<void(const Entry&)>& each) = 0;

  // Adds `count` to the searches of `day`, and to the usage reports of `day`
  // and `appName` (the server counts in memory and adds now and then). A
  // day keeps at most kMaxAppsPerDay names: the reports of a further name
  // count under kOtherApps. Each call is one write: all of it or nothing.
  virtual void CountSearches(std::string_view day, std::int64_t count) = 0;
  virtual void CountUsageReports(std::string_view day, std::string_view appName,
                                 std::int64_t count) = 0;
};

// The names of applications counted per day, and the name under which the
// usage reports of further ones count.
inline constexpr std::int64_t kMaxAppsPerDay = 1000;
inline constexpr std::string_view kOtherApps = "(other)";

// Opens the catalogue named by `where`, creating it on first use: a
// PostgreSQL connection address ("postgresql://..." or "postgres://...",
// see postgres/PgCatalogue.h), else a file path (SQLite), read-only when
// this program may not write the file. Two programs
// that create the same catalogue at once both open it (the second one waits
// for the first). Throws CatalogueRefused when it is no catalogue or of a
// newer layout, CatalogueDamaged when it is a damaged one, CatalogueError
// when it cannot be opened or created.
std::unique_ptr<Catalogue> OpenCatalogue(const std::string& where);

// Today's day as the catalogue counts it ("YYYY-MM-DD", UTC).
std::string Today();

}  // namespace kelvane::server
