#include "server/SqliteCatalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/Ed2kLinks.h"
#include "server/Keywords.h"
#include "support/Utf8.h"

namespace kelvane::server {
namespace {

// "KLVC": marks the file as a Kelvane catalogue.
constexpr std::int32_t kApplicationId = 0x4B4C5643;

constexpr const char* kSchema = R"sql(
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  hash BLOB NOT NULL,
  size INTEGER NOT NULL,
  link TEXT NOT NULL,
  added INTEGER NOT NULL
);
CREATE UNIQUE INDEX entries_by_key ON entries(hash, size);
CREATE VIRTUAL TABLE entry_tokens USING fts5(
  tokens, content='', columnsize=0, detail=none, tokenize='ascii',
  prefix='1 2 3 4 5 6 7 8'
);
CREATE TABLE searches(
  day TEXT PRIMARY KEY,
  count INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE usage_reports(
  day TEXT NOT NULL,
  app TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(day, app)
) WITHOUT ROWID;
)sql";

// Adds to the reports of a name the day already has, or of a new name
// while the day has fewer than ?4 names; else to those of ?5.
constexpr const char* kCountUsageReports =
    "INSERT INTO usage_reports(day, app, count) "
    "SELECT ?1, CASE WHEN EXISTS(SELECT 1 FROM usage_reports WHERE day = ?1 AND app = ?2) "
    "  OR (SELECT count(*) FROM usage_reports WHERE day = ?1 AND app <> ?5) < ?4 "
    "  THEN ?2 ELSE ?5 END, ?3 "
    "WHERE true ON CONFLICT(day, app) DO UPDATE SET count = count + excluded.count";

// A failure of SQLite as the catalogue's users tell it apart.
[[noreturn]] void ThrowFor(int code, const std::string& message) {
  switch (code & 0xFF) {
    case SQLITE_CORRUPT:
      throw CatalogueDamaged("damaged catalogue: " + message);
    case SQLITE_NOTADB:
      throw CatalogueRefused(message);
    case SQLITE_READONLY:
      throw CatalogueReadOnly(message);
    default:
      throw CatalogueError(message);
  }
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  if (db == nullptr)
    throw CatalogueError(what + ": out of memory");
  ThrowFor(sqlite3_extended_errcode(db), what + ": " + sqlite3_errmsg(db));
}

// One prepared statement, reset after each use.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      Fail(db, std::string("cannot prepare ") + sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
      return true;
    if (rc == SQLITE_DONE)
      return false;
    const int code = sqlite3_extended_errcode(db_);
    const std::string message = sqlite3_errmsg(db_);
    Reset();
    ThrowFor(code, message);
  }
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  std::string Hex(int column) const {
    return HashHex(std::string_view(static_cast<const char*>(sqlite3_column_blob(stmt_, column)),
                                    static_cast<size_t>(sqlite3_column_bytes(stmt_, column))));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when a scope ends, thrown through or not.
class Using {
 public:
  explicit Using(Statement& statement) : statement_(statement) {}
  ~Using() { statement_.Reset(); }
  Statement* operator->() { return &statement_; }
  Statement& operator*() { return statement_; }

 private:
  Statement& statement_;
};

class Connection {
 public:
  // `name` is a path, or a "file:" address with SQLITE_OPEN_URI.
  Connection(const std::string& name, int flags) {
    if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      if (db_ && sqlite3_system_errno(db_) != 0)
        message += std::string(" (") + std::strerror(sqlite3_system_errno(db_)) + ")";
      sqlite3_close(db_);
      db_ = nullptr;
      throw CatalogueError("cannot open " + name + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 30000);
  }
  ~Connection() {
    statements_.clear();
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* Db() const { return db_; }

  // A connection that adds batches gets a larger page cache: the index of
  // keys is written all over.
  void ForWriting() {
    if (!writer_) {
      Exec("PRAGMA cache_size=-131072");  // KiB
      writer_ = true;
    }
  }

  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : sqlite3_errmsg(db_);
      sqlite3_free(error);
      ThrowFor(sqlite3_extended_errcode(db_), message);
    }
  }

  std::int64_t Pragma(const char* sql) {
    Statement statement(db_, sql);
    const std::int64_t value = statement.Step() ? statement.Int(0) : 0;
    statement.Reset();
    return value;
  }

  // The statement of `sql`, prepared once per connection. The cache is
  // keyed by the text's address, not its contents: pass string literals
  // (or other texts that live as long as the program) only.
  Statement& Prepared(const char* sql) {
    auto& slot = statements_[sql];
    if (!slot)
      slot = std::make_unique<Statement>(db_, sql);
    return *slot;
  }

 private:
  sqlite3* db_ = nullptr;
  bool writer_ = false;
  std::unordered_map<const char*, std::unique_ptr<Statement>> statements_;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Connection& connection, const char* begin) : connection_(connection) {
    connection_.Prepared(begin).Run();
  }
  ~Transaction() {
    if (!done_)
      sqlite3_exec(connection_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    connection_.Prepared("COMMIT").Run();
    done_ = true;
  }

 private:
  Connection& connection_;
  bool done_ = false;
};

// The steps from one layout to the next, each in a function of its own: a
// step brings a catalogue of the layout before its version to that version.
// (kSchema is the newest layout, for a new file.)

// Layout 2: each entry's time of adding. The entries already there get the
// time of this upgrade: a constant default, so that no row is rewritten.
void AddEntryTimes(Connection& c) {
  const std::string now = std::to_string(std::time(nullptr));
  c.Exec(("ALTER TABLE entries ADD COLUMN added INTEGER NOT NULL DEFAULT " + now).c_str());
}

struct LayoutStep {
  std::int64_t Version;
  void (*Apply)(Connection& c);
};
constexpr LayoutStep kLayoutSteps[] = {
    {2, &AddEntryTimes},
};
static_assert(std::size(kLayoutSteps) == kLayoutVersion - 1, "one step per layout version");

// The FTS5 query of the keywords: every token as a quoted string (a word as
// a prefix), all required. The tokens hold letters, digits and CJK
// characters only, so the quotes cannot be closed from inside; they are
// doubled anyway, as FTS5 reads them.
std::string MatchExpression(const std::vector<KeywordToken>& tokens) {
  std::string expression;
  for (const KeywordToken& token : tokens) {
    if (!expression.empty())
      expression += " AND ";
    expression.push_back('"');
    for (char c : token.Text) {
      if (c == '"')
        expression.push_back('"');
      expression.push_back(c);
    }
    expression.push_back('"');
    if (token.Prefix)
      expression.push_back('*');
  }
  return expression;
}

bool FileHasContent(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return false;
  if (!S_ISREG(info.st_mode))
    throw CatalogueRefused(path + " is not a regular file");
  return info.st_size > 0;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

bool MayWrite(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Whether this program may change the catalogue file and make the files that
// SQLite keeps beside it while it writes (the write-ahead log and its
// index). A file that does not exist yet is to be created.
bool MayWriteCatalogue(const std::string& path) {
  return !Exists(path) || (MayWrite(path) && MayWrite(FolderOf(path)));
}

// A "file:" address of `path` with one query parameter: every character of
// the path that could be read as part of the address escaped.
std::string FileAddress(const std::string& path, const char* parameter) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string address = path.starts_with('/') ? "file://" : "file:";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      address.push_back(static_cast<char>(c));
    } else {
      address.push_back('%');
      address.push_back(kDigits[c >> 4]);
      address.push_back(kDigits[c & 15]);
    }
  }
  return address + "?" + parameter;
}

// The marks that a catalogue file carries.
struct Marks {
  std::int64_t Application = 0;
  std::int64_t Version = 0;
  bool Blank = true;  // no table at all: a new file
};

Marks ReadMarks(Connection& c) {
  Marks marks;
  marks.Application = c.Pragma("PRAGMA application_id");
  marks.Version = c.Pragma("PRAGMA user_version");
  marks.Blank = c.Pragma("SELECT count(*) FROM sqlite_schema") == 0;
  return marks;
}

class SqliteCatalogue final : public Catalogue {
 public:
  explicit SqliteCatalogue(std::string path)
      : path_(std::move(path)), writable_(MayWriteCatalogue(path_)) {
    auto connection = writable_ ? OpenToWrite() : OpenToRead();
    ++open_;
    Release(std::move(connection));
  }

  bool Writable() const override { return writable_; }

  AddCounts AddBatch(const std::vector<NewEntry>& entries) override {
    RequireWritable();
    AddCounts counts;
    Lease lease(*this);
    Connection& c = lease.Get();
    c.ForWriting();
    Transaction transaction(c, "BEGIN IMMEDIATE");
    bool mergingPutOffNow = false;
    {
      std::lock_guard lock(bulkMutex_);
      if (bulk_.Active && !bulk_.MergingPutOff &&
          bulk_.Added * kPutOffMergingShare >= bulk_.Before) {
        SetAutomerge(c, 0);
        mergingPutOffNow = true;
      }
    }
    Statement& insert = c.Prepared(
        "INSERT INTO entries(hash, size, link, added) VALUES(?1, ?2, ?3, ?4) "
        "ON CONFLICT DO NOTHING");
    const std::int64_t now = std::time(nullptr);
    Statement& index = c.Prepared("INSERT INTO entry_tokens(rowid, tokens) VALUES(?1, ?2)");
    for (const NewEntry& entry : entries) {
      {
        Using use(insert);
        use->BindBlob(1, HashBytes(entry.Hash)).Bind(2, entry.Size).Bind(3, entry.Link);
        use->Bind(4, now).Run();
      }
      if (sqlite3_changes(c.Db()) == 0) {
        ++counts.Present;
        continue;
      }
      ++counts.Added;
      Using use(index);
      use->Bind(1, sqlite3_last_insert_rowid(c.Db())).Bind(2, NameIndexText(entry.Name)).Run();
    }
    transaction.Commit();
    std::lock_guard lock(bulkMutex_);
    if (bulk_.Active) {
      bulk_.Added += counts.Added;
      bulk_.MergingPutOff = bulk_.MergingPutOff || mergingPutOffNow;
    }
    return counts;
  }

  // Every batch writes its part of the full-text index as a new piece, and
  // by default the pieces are merged level by level as they come: a large
  // import rewrites the index several times over and still leaves it in
  // several pieces, each of which a search must look into. So once an import
  // has added a quarter of what the catalogue held when it began (at once
  // into an empty one), the merging waits, and the end of the import merges
  // the whole index into one piece, writing it once. A small import into a
  // large catalogue keeps the merging as it is: it would not pay for
  // rewriting the whole index.
  void BeginBulkAdd() override {
    Lease lease(*this);
    Connection& c = lease.Get();
    std::int64_t before = 0;
    {
      Using top(c.Prepared("SELECT max(id) FROM entries"));
      before = top->Step() ? top->Int(0) : 0;
    }
    // An import that was stopped may have left the merging put off.
    bool putOff = false;
    {
      Using setting(
          c.Prepared("SELECT v FROM entry_tokens_config WHERE k = 'automerge'"));
      putOff = setting->Step() && setting->Int(0) == 0;
    }
    std::lock_guard lock(bulkMutex_);
    bulk_ = Bulk{true, before, 0, putOff};
  }

  void EndBulkAdd() override {
    bool merge = false;
    {
      std::lock_guard lock(bulkMutex_);
      merge = bulk_.Active && bulk_.MergingPutOff;
      bulk_ = Bulk{};
    }
    if (!merge)
      return;
    RequireWritable();
    Lease lease(*this);
    Connection& c = lease.Get();
    c.ForWriting();
    Transaction transaction(c, "BEGIN IMMEDIATE");
    SetAutomerge(c, kAutomerge);
    c.Exec("INSERT INTO entry_tokens(entry_tokens) VALUES('optimize')");
    transaction.Commit();
  }

  std::int64_t Remove(std::string_view hash) override {
    RequireWritable();
    const auto normal = NormalHash(hash);
    if (!normal)
      return 0;
    Lease lease(*this);
    Connection& c = lease.Get();
    Transaction transaction(c, "BEGIN IMMEDIATE");
    std::vector<std::pair<std::int64_t, std::string>> found;
    {
      Using select(c.Prepared("SELECT id, link FROM entries WHERE hash = ?1"));
      select->BindBlob(1, HashBytes(*normal));
      while (select->Step())
        found.emplace_back(select->Int(0), select->Text(1));
    }
    for (const auto& [id, link] : found) {
      // A contentless index forgets a row when told its tokens again.
      Using unindex(c.Prepared(
          "INSERT INTO entry_tokens(entry_tokens, rowid, tokens) VALUES('delete', ?1, ?2)"));
      unindex->Bind(1, id).Bind(2, NameIndexText(NameOfLink(link))).Run();
      Using remove(c.Prepared("DELETE FROM entries WHERE id = ?1"));
      remove->Bind(1, id).Run();
    }
    transaction.Commit();
    return static_cast<std::int64_t>(found.size());
  }

  std::vector<Entry> Search(std::string_view keywords, std::int64_t offset,
                            std::int64_t max) override {
    const auto tokens = KeywordTokens(keywords);
    if (tokens.empty() || max <= 0)
      return {};
    Lease lease(*this);
    Using match(lease.Get().Prepared(
        "SELECT e.id, e.hash, e.size, e.link, e.added FROM "
        "(SELECT rowid AS found FROM entry_tokens WHERE entry_tokens MATCH ?1 "
        " ORDER BY rowid DESC LIMIT ?2 OFFSET ?3) "
        "JOIN entries e ON e.id = found ORDER BY e.id DESC"));
    match->Bind(1, MatchExpression(tokens)).Bind(2, max).Bind(3, std::max<std::int64_t>(0, offset));
    std::vector<Entry> entries;
    while (match->Step())
      entries.push_back(Row(*match));
    return entries;
  }

  std::int64_t CountMatches(std::string_view keywords) override {
    const auto tokens = KeywordTokens(keywords);
    if (tokens.empty())
      return 0;
    Lease lease(*this);
    Using count(lease.Get().Prepared(
        "SELECT count(*) FROM entry_tokens WHERE entry_tokens MATCH ?1"));
    count->Bind(1, MatchExpression(tokens));
    return count->Step() ? count->Int(0) : 0;
  }

  std::int64_t CountEntries() override {
    Lease lease(*this);
    Using count(lease.Get().Prepared("SELECT count(*) FROM entries"));
    return count->Step() ? count->Int(0) : 0;
  }

  std::vector<Entry> Lucky(std::int64_t max) override {
    Lease lease(*this);
    Connection& c = lease.Get();
    Transaction transaction(c, "BEGIN");
    std::int64_t last = 0;
    {
      Using top(c.Prepared("SELECT max(id) FROM entries"));
      last = top->Step() ? top->Int(0) : 0;
    }
    std::vector<Entry> entries;
    if (last <= 0 || max <= 0)
      return entries;
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::int64_t> pick(1, last);
    std::unordered_set<std::int64_t> taken;
    // Random points on the id line, each moved up to the next entry there:
    // a few index probes, whatever the size of the catalogue.
    for (std::int64_t attempt = 0; attempt < max * 3 && std::ssize(entries) < max; ++attempt) {
      Using next(c.Prepared(
          "SELECT id, hash, size, link, added FROM entries WHERE id >= ?1 ORDER BY id LIMIT 1"));
      next->Bind(1, pick(random));
      if (!next->Step())
        continue;
      Entry entry = Row(*next);
      if (taken.insert(entry.Id).second)
        entries.push_back(std::move(entry));
    }
    transaction.Commit();
    return entries;
  }

  std::optional<Entry> ById(std::int64_t id) override {
    Lease lease(*this);
    return Load(lease.Get(), id);
  }

  CatalogueStats Stats() override {
    CatalogueStats stats;
    Lease lease(*this);
    Connection& c = lease.Get();
    Transaction transaction(c, "BEGIN");
    {
      Using totals(c.Prepared("SELECT count(*), coalesce(sum(size), 0) FROM entries"));
      if (totals->Step()) {
        stats.Entries = totals->Int(0);
        stats.TotalSize = totals->Int(1);
      }
    }
    {
      Using days(c.Prepared("SELECT day, count FROM searches ORDER BY day"));
      while (days->Step())
        stats.SearchesPerDay.push_back(DayCount{days->Text(0), days->Int(1)});
    }
    {
      Using reports(c.Prepared("SELECT day, app, count FROM usage_reports ORDER BY day, app"));
      while (reports->Step())
        stats.UsageReportsPerDay.push_back(
            DayAppCount{reports->Text(0), reports->Text(1), reports->Int(2)});
    }
    transaction.Commit();
    return stats;
  }

  void Export(const std::function<void(const Entry&)>& each) override {
    Lease lease(*this);
    Connection& c = lease.Get();
    Transaction transaction(c, "BEGIN");
    Using all(c.Prepared("SELECT id, hash, size, link, added FROM entries ORDER BY id"));
    while (all->Step())
      each(Row(*all));
    transaction.Commit();
  }

  void CountSearches(std::string_view day, std::int64_t count) override {
    RequireWritable();
    Lease lease(*this);
    Using add(lease.Get().Prepared(
        "INSERT INTO searches(day, count) VALUES(?1, ?2) "
        "ON CONFLICT(day) DO UPDATE SET count = count + excluded.count"));
    add->Bind(1, day).Bind(2, count).Run();
  }

  void CountUsageReports(std::string_view day, std::string_view appName,
                         std::int64_t count) override {
    RequireWritable();
    Lease lease(*this);
    Using add(lease.Get().Prepared(kCountUsageReports));
    add->Bind(1, day).Bind(2, appName).Bind(3, count).Bind(4, kMaxAppsPerDay).Bind(5, kOtherApps);
    add->Run();
  }

 private:
  // Lends a connection of the pool to one call on one thread.
  class Lease {
   public:
    explicit Lease(SqliteCatalogue& owner) : owner_(owner), connection_(owner.Acquire()) {}
    ~Lease() { owner_.Release(std::move(connection_)); }
    Connection& Get() { return *connection_; }

   private:
    SqliteCatalogue& owner_;
    std::unique_ptr<Connection> connection_;
  };

  // FTS5's own default for how many pieces of a level wait for a merge.
  static constexpr int kAutomerge = 4;
  static constexpr std::int64_t kPutOffMergingShare = 4;

  static void SetAutomerge(Connection& c, int pieces) {
    Using set(c.Prepared(
        "INSERT INTO entry_tokens(entry_tokens, rank) VALUES('automerge', ?1)"));
    set->Bind(1, pieces).Run();
  }

  static Entry Row(Statement& row) {
    Entry entry;
    entry.Id = row.Int(0);
    entry.Hash = row.Hex(1);
    entry.Size = row.Int(2);
    // A catalogue written before links were made valid UTF-8 on import may
    // hold other bytes: what leaves it is text.
    entry.Link = ValidUtf8(row.Text(3));
    entry.Name = NameOfLink(entry.Link);
    entry.Added = row.Int(4);
    return entry;
  }

  static std::optional<Entry> Load(Connection& c, std::int64_t id) {
    Using load(c.Prepared("SELECT id, hash, size, link, added FROM entries WHERE id = ?1"));
    load->Bind(1, id);
    if (!load->Step())
      return std::nullopt;
    return Row(*load);
  }

  void RequireWritable() const {
    if (!writable_)
      throw CatalogueReadOnly(path_ + " is read-only: it cannot be written");
  }

  // An existing catalogue of this layout is only read here: opening it must
  // not wait for an import that keeps the write lock busy. A new one is
  // created, an older one brought up to date.
  std::unique_ptr<Connection> OpenToWrite() {
    name_ = path_;
    flags_ = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    std::unique_ptr<Connection> connection;
    if (FileHasContent(path_)) {
      Check(Probe());
      connection = NewConnection();
    } else {
      connection = std::make_unique<Connection>(name_, flags_);
      Create(*connection);
      Configure(*connection);
    }
    BringUpToDate(*connection);
    return connection;
  }

  // Where the write-ahead log's index can be made beside the file, or is
  // there, SQLite reads along with the programs that write it; where it
  // cannot (a read-only folder or medium), nobody writes the file, which is
  // read as it is.
  std::unique_ptr<Connection> OpenToRead() {
    const bool shared = MayWrite(FolderOf(path_)) || Exists(path_ + "-shm");
    name_ = FileAddress(path_, shared ? "mode=ro" : "immutable=1");
    flags_ = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const Marks marks = Probe();
    Check(marks);
    if (marks.Version < kLayoutVersion) {
      throw CatalogueReadOnly(path_ + " has layout version " + std::to_string(marks.Version) +
                              ", older than this program's " + std::to_string(kLayoutVersion) +
                              ", and is read-only: open it once where it may be written to "
                              "bring it up to date");
    }
    return NewConnection();
  }

  // Reads the marks of the file through a connection of its own, which
  // writes nothing (not even to roll back what another program left).
  Marks Probe() {
    try {
      Connection probe(
          name_, (flags_ & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY);
      Transaction reading(probe, "BEGIN");
      const Marks marks = ReadMarks(probe);
      reading.Commit();
      return marks;
    } catch (const CatalogueDamaged& e) {
      throw CatalogueDamaged(path_ + ": " + e.what());
    } catch (const CatalogueRefused&) {
      throw CatalogueRefused(path_ + " is not a Kelvane catalogue");
    }
  }

  void Check(const Marks& marks) const {
    if (marks.Application != kApplicationId)
      throw CatalogueRefused(path_ + " is not a Kelvane catalogue");
    if (marks.Version > kLayoutVersion) {
      throw CatalogueRefused(path_ + " has layout version " + std::to_string(marks.Version) +
                             ", newer than this program's " + std::to_string(kLayoutVersion) +
                             "; use a newer kelvane-server");
    }
  }

  // Writes the layout into a new (empty) file; an existing catalogue is
  // left as it is. Two programs creating at once: the second one waits for
  // the first and then finds the layout there. The file is still in
  // SQLite's first journal mode, whose lock keeps every reader out until
  // the layout is whole.
  void Create(Connection& c) {
    Transaction transaction(c, "BEGIN IMMEDIATE");
    const Marks marks = ReadMarks(c);
    if (marks.Application == kApplicationId) {
      Check(marks);
      return;
    }
    if (marks.Application != 0 || !marks.Blank)
      throw CatalogueRefused(path_ + " is not a Kelvane catalogue");
    c.Exec(kSchema);
    c.Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    c.Exec(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
    transaction.Commit();
  }

  // Brings a catalogue of an older layout up to date, one step per version,
  // in one transaction. Another program that does the same at the same time
  // is waited for, and its work is then found done.
  void BringUpToDate(Connection& c) {
    if (c.Pragma("PRAGMA user_version") >= kLayoutVersion)
      return;
    Transaction transaction(c, "BEGIN IMMEDIATE");
    const std::int64_t found = c.Pragma("PRAGMA user_version");
    for (const LayoutStep& step : kLayoutSteps) {
      if (step.Version > found)
        step.Apply(c);
    }
    c.Exec(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
    transaction.Commit();
  }

  void Configure(Connection& c) const {
    if (writable_) {
      c.Exec("PRAGMA journal_mode=WAL");
      c.Exec("PRAGMA synchronous=NORMAL");
    }
    c.Exec("PRAGMA cache_size=-4096");  // KiB
  }

  std::unique_ptr<Connection> NewConnection() {
    auto connection = std::make_unique<Connection>(name_, flags_);
    Configure(*connection);
    return connection;
  }

  // A thread takes an idle connection, or opens one while there are fewer
  // than kMaxConnections, or waits for one to come back: the page caches of
  // the connections are what the server's memory grows with.
  std::unique_ptr<Connection> Acquire() {
    {
      std::unique_lock lock(mutex_);
      returned_.wait(lock, [&] { return !idle_.empty() || open_ < kMaxConnections; });
      if (!idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
      }
      ++open_;
    }
    try {
      return NewConnection();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      returned_.notify_one();
      throw;
    }
  }

  void Release(std::unique_ptr<Connection> connection) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(connection));
    }
    returned_.notify_one();
  }

  static constexpr int kMaxConnections = 8;

  struct Bulk {
    bool Active = false;
    std::int64_t Before = 0;     // the highest id when the import began
    std::int64_t Added = 0;      // by this import so far
    bool MergingPutOff = false;  // the index's automatic merging is off
  };

  const std::string path_;
  const bool writable_;
  std::string name_;  // what SQLite opens: the path, or a "file:" address
  int flags_ = 0;
  std::mutex mutex_;
  std::condition_variable returned_;
  int open_ = 0;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::mutex bulkMutex_;
  Bulk bulk_;
};

}  // namespace

std::unique_ptr<Catalogue> OpenSqliteCatalogue(const std::string& path) {
  return std::make_unique<SqliteCatalogue>(path);
}

}  // namespace kelvane::server
