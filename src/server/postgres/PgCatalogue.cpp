#include "server/postgres/PgCatalogue.h"

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/Ed2kLinks.h"
#include "server/Keywords.h"
#include "server/postgres/PgConnection.h"
#include "server/postgres/PgLayout.h"
#include "server/postgres/PgPool.h"
#include "server/postgres/PgSearch.h"
#include "server/postgres/PgText.h"
#include "server/postgres/TokenBlocks.h"

namespace kelvane::server {
namespace {

using pg::Bytes;
using pg::Connection;
using pg::Int;
using pg::Lease;
using pg::PgFailure;
using pg::Result;
using pg::Text;
using pg::Timeout;
using pg::Transaction;

// The entries at random points ($1, shares of the id line from the oldest
// to the newest entry), each moved up to the next entry there.
constexpr pg::Statement kLuckyEntries = {"kelvane_lucky_entries", R"sql(
  SELECT e.id, e.hash, e.size, e.link, e.added
  FROM (SELECT min(id) AS low, max(id) AS high FROM entries) bounds
  CROSS JOIN unnest($1::float8[]) AS point(share)
  CROSS JOIN LATERAL (
    SELECT * FROM entries
    WHERE id >= bounds.low + floor(point.share * (bounds.high - bounds.low + 1))::bigint
    ORDER BY id LIMIT 1) e)sql"};

// The most entries one Lucky call gives.
constexpr std::int64_t kMostLucky = 1000;

// How many rows one step of Export reads.
constexpr const char* kExportStep = "FETCH 5000 FROM kelvane_export";

// The statistics of the entries are refreshed once at least this many were
// added (and then each time the table has doubled).
constexpr std::int64_t kStatisticsStep = 1000;

// How often a batch that met another import adding the same entry is tried
// again.
constexpr int kBatchAttempts = 10;

// A batch as it goes to the database: its rows for COPY, and each row's
// lexemes and (hash, size) key by its number in the batch.
struct Incoming {
  pg::BinaryCopy Rows;
  std::vector<std::string> Lexemes;
  std::unordered_map<std::string, std::int64_t> Sequence;
};

std::string Key(std::string_view hash, std::int64_t size) {
  return std::string(hash) + std::to_string(size);
}

// The batch without its own repeats (counted by the caller: the database
// only sees each (hash, size) once).
Incoming IncomingOf(const std::vector<NewEntry>& entries) {
  Incoming incoming;
  for (const NewEntry& entry : entries) {
    std::string hash = HashBytes(entry.Hash);
    const auto sequence = static_cast<std::int64_t>(incoming.Lexemes.size());
    if (!incoming.Sequence.emplace(Key(hash, entry.Size), sequence).second)
      continue;
    incoming.Lexemes.push_back(pg::Lexemes(entry.Name));
    incoming.Rows.Row(5);
    incoming.Rows.Field(sequence);
    incoming.Rows.Field(hash);
    incoming.Rows.Field(entry.Size);
    incoming.Rows.Field(entry.Link);
    incoming.Rows.Field(incoming.Lexemes.back());
  }
  return incoming;
}

// Adds the batch's new entries and their token blocks in one transaction;
// gives how many were new.
std::int64_t InsertBatch(Connection& c, Incoming& incoming) {
  Transaction transaction(c, Transaction::Kind::Write, Transaction::Wait::Batch);
  // Each incoming link is looked up in the unique index: a hash join would
  // read the whole table for every batch.
  c.Script(
      "SET LOCAL enable_hashjoin = off; SET LOCAL enable_mergejoin = off; "
      "SET LOCAL work_mem = '64MB'");
  c.Exec("COPY kelvane_incoming FROM STDIN (FORMAT binary)");
  c.CopyIn(incoming.Rows.Finish());
  const Result added = c.Exec(R"sql(
    INSERT INTO entries(hash, size, link, tokens, added)
    SELECT i.hash, i.size, i.link, array_to_tsvector(string_to_array(i.tokens, ' ')),
           extract(epoch FROM now())::bigint
    FROM kelvane_incoming i
    WHERE NOT EXISTS (SELECT 1 FROM entries e WHERE e.hash = i.hash AND e.size = i.size)
    ORDER BY i.seq
    RETURNING id, hash, size)sql");
  pg::TokenBlocks blocks;
  for (int row = 0; row < added.Rows(); ++row) {
    const auto found = incoming.Sequence.find(Key(added.Raw(row, 1), added.Int(row, 2)));
    if (found == incoming.Sequence.end())
      throw PgFailure("the database added an entry that was not sent", false);
    blocks.Add(added.Int(row, 0), incoming.Lexemes[static_cast<size_t>(found->second)]);
  }
  pg::WriteTokenBlocks(c, blocks);
  transaction.Commit();
  return added.Rows();
}

// `points` shares of the id line, at random.
std::string RandomShares(std::int64_t points) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_real_distribution<double> share(0.0, 1.0);
  std::vector<double> shares;
  shares.reserve(static_cast<size_t>(points));
  for (std::int64_t i = 0; i < points; ++i)
    shares.push_back(share(random));
  return pg::FloatArray(shares);
}

class PgCatalogue final : public Catalogue {
 public:
  PgCatalogue(const std::string& uri, const PgOptions& options)
      : options_(options), pool_(uri, options) {
    Lease lease(pool_);
    pg::PrepareLayout(lease.Get());
  }
  ~PgCatalogue() override {
    std::lock_guard lock(mergingMutex_);
    if (merging_.valid())
      merging_.wait();
  }
  PgCatalogue(const PgCatalogue&) = delete;
  PgCatalogue& operator=(const PgCatalogue&) = delete;

  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    AddCounts counts;
    if (entries.empty())
      return counts;
    Incoming incoming = IncomingOf(entries);
    Lease lease(pool_);
    Connection& c = lease.Get();
    if (!c.HasIncoming()) {
      c.Exec(
          "CREATE TEMP TABLE kelvane_incoming(seq bigint, hash bytea, size bigint, link bytea, "
          "tokens text) ON COMMIT DELETE ROWS");
      c.SetHasIncoming();
    }
    // Entries already there are left out before they are numbered, so a
    // second import uses up no ids. When another import adds one of the same
    // entries at the same moment, the unique index stops this batch (rolled
    // back); it is then run again and finds that entry there.
    for (int attempt = 1;; ++attempt) {
      try {
        counts.Added = InsertBatch(c, incoming);
        break;
      } catch (const PgFailure& failure) {
        if (!failure.Duplicate() || attempt == kBatchAttempts)
          throw;
      }
    }
    counts.Present = static_cast<std::int64_t>(entries.size()) - counts.Added;
    if (counts.Added > 0) {
      RefreshStatistics(c, counts.Added);
      MergeSoon();
    }
    return counts;
  }

  std::int64_t Remove(std::string_view hash) override {
    const auto normal = NormalHash(hash);
    if (!normal)
      return 0;
    Lease lease(pool_);
    return lease.Get()
        .Exec("DELETE FROM entries WHERE hash = $1", {Bytes(HashBytes(*normal))})
        .Affected();
  }

  std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                            std::int64_t max) override {
    pg::KeywordSearch search;
    search.Tokens = KeywordTokens(keywords);
    const auto query = pg::TsQuery(search.Tokens);
    if (!query || max <= 0)
      return {};
    search.Query = *query;
    search.Offset = std::max<std::int64_t>(0, offset);
    search.Max = max;
    search.FirstSpan = options_.FirstSearchSpan;
    return pg::Reading(pool_, Timeout::Quick,
                       [&](Connection& c) { return pg::SearchKeywords(c, search); });
  }

  std::int64_t CountMatches(std::string_view keywords) override {
    const auto query = pg::TsQuery(KeywordTokens(keywords));
    if (!query)
      return 0;
    return pg::Reading(pool_, Timeout::Usual, [&](Connection& c) {
      return c.Exec("SELECT count(*) FROM entries WHERE tokens @@ $1::tsquery", {Text(*query)})
          .Int(0, 0);
    });
  }

  std::int64_t CountEntries() override {
    return pg::Reading(pool_, Timeout::Usual, [&](Connection& c) {
      return c.Exec("SELECT count(*) FROM entries").Int(0, 0);
    });
  }

  std::vector<Entry> Lucky(std::int64_t max) override {
    max = std::min(max, kMostLucky);
    if (max <= 0)
      return {};
    return pg::Reading(pool_, Timeout::Quick, [&](Connection& c) {
      // Random points on the id line, each moved up to the next entry there:
      // a few index probes in one statement, whatever the size of the table.
      // Points that land on the same entry are taken once; when too many do
      // (a small table, many removed entries), a second round probes more.
      std::vector<Entry> entries;
      std::unordered_set<std::int64_t> taken;
      for (const std::int64_t points : {max + max / 10 + 2, max * 3}) {
        const Result rows = c.Run(kLuckyEntries, {Text(RandomShares(points))});
        for (int row = 0; row < rows.Rows() && std::ssize(entries) < max; ++row) {
          Entry entry = pg::EntryOf(rows, row);
          if (taken.insert(entry.Id).second)
            entries.push_back(std::move(entry));
        }
        if (std::ssize(entries) >= max)
          break;
      }
      return entries;
    });
  }

  std::optional<Entry> ById(std::int64_t id) override {
    return pg::Reading(pool_, Timeout::Quick, [&](Connection& c) -> std::optional<Entry> {
      const Result rows =
          c.Exec("SELECT id, hash, size, link, added FROM entries WHERE id = $1", {Int(id)});
      if (rows.Rows() == 0)
        return std::nullopt;
      return pg::EntryOf(rows, 0);
    });
  }

  CatalogueStats Stats() override {
    return pg::Reading(pool_, Timeout::Usual, [&](Connection& c) {
      CatalogueStats stats;
      Transaction snapshot(c, Transaction::Kind::Snapshot);
      const Result totals = c.Exec("SELECT count(*), coalesce(sum(size), 0)::bigint FROM entries");
      stats.Entries = totals.Int(0, 0);
      stats.TotalSize = totals.Int(0, 1);
      const Result days = c.Exec("SELECT day, count FROM searches ORDER BY day");
      for (int row = 0; row < days.Rows(); ++row)
        stats.SearchesPerDay.push_back(DayCount{days.String(row, 0), days.Int(row, 1)});
      const Result reports = c.Exec("SELECT day, app, count FROM usage_reports ORDER BY day, app");
      for (int row = 0; row < reports.Rows(); ++row)
        stats.UsageReportsPerDay.push_back(
            DayAppCount{reports.String(row, 0), reports.String(row, 1), reports.Int(row, 2)});
      snapshot.Commit();
      return stats;
    });
  }

  void Export(const std::function<void(const Entry&)>& each) override {
    Lease lease(pool_);
    Connection& c = lease.Get();
    // A cursor read in steps: each step is bounded in time, the whole
    // catalogue never sits in memory.
    Transaction snapshot(c, Transaction::Kind::Snapshot);
    c.Exec(
        "DECLARE kelvane_export NO SCROLL CURSOR FOR "
        "SELECT id, hash, size, link, added FROM entries ORDER BY id");
    while (true) {
      const Result rows = c.Exec(kExportStep);
      for (int row = 0; row < rows.Rows(); ++row)
        each(pg::EntryOf(rows, row));
      if (rows.Rows() == 0)
        break;
    }
    snapshot.Commit();
  }

  void CountSearches(std::string_view day, std::int64_t count) override {
    Lease lease(pool_);
    lease.Get().Exec(
        "INSERT INTO searches(day, count) VALUES($1, $2) "
        "ON CONFLICT(day) DO UPDATE SET count = searches.count + excluded.count",
        {Text(day), Int(count)});
  }

  void CountUsageReports(std::string_view day, std::string_view appName,
                         std::int64_t count) override {
    Lease lease(pool_);
    // A new name while the day has fewer than $4 names, else $5 (see
    // Catalogue.h).
    lease.Get().Exec(
        "INSERT INTO usage_reports(day, app, count) "
        "SELECT $1::text, CASE WHEN EXISTS(SELECT 1 FROM usage_reports "
        "  WHERE day = $1::text AND app = $2::bytea) "
        "  OR (SELECT count(*) FROM usage_reports WHERE day = $1::text AND app <> $5::bytea) "
        "  < $4::bigint THEN $2::bytea ELSE $5::bytea END, $3::bigint "
        "ON CONFLICT(day, app) DO UPDATE SET count = usage_reports.count + excluded.count",
        {Text(day), Bytes(appName), Int(count), Int(kMaxAppsPerDay), Bytes(kOtherApps)});
  }

 private:
  // New rows wait in the token index's pending list, which every search
  // through that index reads from end to end; merged into the index right
  // after the batch, they cost a search nothing (and the planner sees the
  // index as cheap again). The merge runs on a connection of its own while
  // the caller goes on (an import inserts its next batch meanwhile), one
  // merge at a time.
  void MergeSoon() {
    std::lock_guard lock(mergingMutex_);
    if (merging_.valid())
      merging_.wait();
    merging_ = std::async(std::launch::async, [this] {
      try {
        Lease lease(pool_);
        Connection& c = lease.Get();
        Transaction transaction(c, Transaction::Kind::Write, Transaction::Wait::Batch);
        c.Exec("SELECT gin_clean_pending_list('entries_by_token'::regclass)");
        transaction.Commit();
      } catch (const CatalogueError&) {
        // The batch is in; the server's autovacuum merges them later.
      }
    });
  }

  // For the searches that walk (and for counts), the planner chooses between
  // the id index and the token index by how common it expects the keywords
  // to be. After a large import it is told again (the server's autovacuum
  // does so too, but only a while later): after the first kStatisticsStep
  // entries, then each time the table has doubled.
  void RefreshStatistics(Connection& c, std::int64_t added) {
    {
      std::lock_guard lock(statisticsMutex_);
      addedSinceStatistics_ += added;
      if (addedSinceStatistics_ < kStatisticsStep)
        return;
    }
    const std::int64_t known =
        c.Exec("SELECT reltuples::bigint FROM pg_class WHERE oid = 'entries'::regclass").Int(0, 0);
    {
      std::lock_guard lock(statisticsMutex_);
      if (addedSinceStatistics_ < std::max(kStatisticsStep, known))  // -1: never yet
        return;
      addedSinceStatistics_ = 0;
    }
    try {
      Transaction transaction(c, Transaction::Kind::Write, Transaction::Wait::Batch);
      c.Exec("ANALYZE entries");
      transaction.Commit();
    } catch (const PgFailure&) {
      // The batch is in; the server's autovacuum will tell the planner.
    }
  }

  const PgOptions options_;
  pg::Pool pool_;
  std::mutex mergingMutex_;
  std::future<void> merging_;  // the merge of the token index's pending list
  std::mutex statisticsMutex_;
  std::int64_t addedSinceStatistics_ = 0;
};

}  // namespace

bool IsPgCatalogueName(std::string_view where) {
  return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::unique_ptr<Catalogue> OpenPgCatalogue(const std::string& uri, const PgOptions& options) {
  return std::make_unique<PgCatalogue>(uri, options);
}

}  // namespace kelvane::server
