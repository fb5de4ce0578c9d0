#include "server/postgres/PgSearch.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "server/Ed2kLinks.h"
#include "server/postgres/PgText.h"
#include "server/postgres/TokenBlocks.h"

namespace kelvane::server::pg {
namespace {

// ---- The numbers that tune the search through the token blocks.

// PgOptions::FirstSearchSpan is the first range of ids for a page that
// wants this many entries; a later page (more entries to skip and give)
// starts as many times wider.
constexpr std::int64_t kSpanPerPage = 100;

// The widest range of ids that one step looks at.
constexpr std::int64_t kWidestSpan = std::int64_t{1} << 40;

// A token whose lexemes fill more token blocks than kMostBlocks in one
// range of ids (a short word that begins many others), or whose entries
// there are more than kMostIds, is not gathered from the blocks: reading a
// token stays bounded (kMostBlocks + 1 rows at the most), a token that
// common narrows the candidates too little for what its ids cost, and the
// final check of the keywords on the entries found drops what it would
// have.
constexpr std::int64_t kMostBlocks = 2000;
constexpr std::int64_t kMostIds = 250000;

// After the first range, a token with more than this many times the ids of
// the rarest one there is no longer gathered: intersecting with it removes
// few candidates but costs reading all its blocks in every later range. A
// rarest token of fewer ids than kFewIds counts as that many, so that
// tokens which are all rare stay gathered.
constexpr std::int64_t kCommonerThanRarest = 8;
constexpr std::int64_t kFewIds = 16;

// Each next range of older ids is as wide again as the hits so far say the
// page needs, with half as much to spare; at least twice and at most 64
// times the last (64 times when the last held no hit at all).
constexpr std::int64_t kSpareNumerator = 3;
constexpr std::int64_t kSpareDenominator = 2;
constexpr std::int64_t kLeastGrowth = 2;
constexpr std::int64_t kMostGrowth = 64;

// ---- The numbers that tune the walk.

// A search of several words first looks at this many of the newest entries
// per entry the page wants, within these bounds.
constexpr std::int64_t kNewestPerWanted = 20;
constexpr std::int64_t kLeastNewest = 1000;
constexpr std::int64_t kMostNewest = 20000;

// The most rows of the newest entries it reads before it turns to the
// token index.
constexpr std::int64_t kWidestWindow = 100000;

// The token blocks of one range of ids, [low, $3), for each token's range
// of lexemes ($1 and $2, in turn): low is $3 less $4, or the newest id plus
// one less $4 for the newest range. A row for every block (at most $5 for a
// token), or one without ids for a token that has none there, saying
// whether it has none anywhere. (The order makes the plan one walk along
// the index, which the planner takes for dearer otherwise.)
constexpr Statement kBlocksOfTokens = {"kelvane_blocks_of_tokens", R"sql(
  WITH bound AS (
    SELECT least($3::bigint, coalesce(max(id), 0) + 1) - $4::bigint AS low FROM entries)
  SELECT bound.low, g.n, b.ids,
         b.ids IS NULL AND NOT EXISTS (
           SELECT 1 FROM token_blocks t WHERE t.token >= g.lo AND t.token < g.hi)
  FROM bound
  CROSS JOIN unnest($1::text[], $2::text[]) WITH ORDINALITY AS g(lo, hi, n)
  LEFT JOIN LATERAL (
    SELECT t.ids FROM token_blocks t
    WHERE t.token >= g.lo AND t.token < g.hi AND t.last_id >= bound.low AND t.first_id < $3
    ORDER BY t.token, t.last_id
    LIMIT $5) b ON true)sql"};

// The columns of kBlocksOfTokens.
enum BlockColumn { kLow, kToken, kIds, kNoneAnywhere };

// The entries of the ids ($1) that match the keywords ($2), newest first.
constexpr Statement kEntriesOfIds = {"kelvane_entries_of_ids", R"sql(
  SELECT id, hash, size, link, added FROM entries
  WHERE id = ANY($1::bigint[]) AND tokens @@ $2::tsquery
  ORDER BY id DESC)sql"};

std::vector<Entry> EntriesOf(const Result& rows, int from = 0) {
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(std::max(0, rows.Rows() - from)));
  for (int row = from; row < rows.Rows(); ++row)
    entries.push_back(EntryOf(rows, row));
  return entries;
}

// One keyword token's part in a search through the token blocks.
struct TokenIds {
  LexemeRange Range;
  bool Gathered = true;           // read from the blocks, or left to the final check
  std::int64_t Blocks = 0;        // in the current range of ids
  std::vector<std::int64_t> Ids;  // in the current range of ids
};

// A keyword search through the token blocks. For a range of the newest ids,
// the ids that hold each token are read and intersected; the entries of the
// newest ids left are read, the keywords tried on them once more (the final
// check, which also drops the ids of removed entries); then the range moves
// on to older ids, wider by how many hits it held, until the page is full.
// A token too common or too wide to gather is left to the final check, and
// so is, after the first range, a token much more common there than the
// rarest one. When no token can be gathered, nothing is given and the
// caller walks the entries instead.
class BlockSearch {
 public:
  BlockSearch(Connection& c, const KeywordSearch& search)
      : c_(c),
        query_(search.Query),
        offset_(search.Offset),
        want_(search.Offset + search.Max),
        max_(search.Max),
        span_(FirstSpan(search.FirstSpan, want_)) {
    for (const KeywordToken& token : search.Tokens) {
      if (auto range = RangeOf(token))
        tokens_.emplace_back().Range = std::move(*range);
    }
  }

  std::optional<std::vector<Entry>> Run() {
    for (bool firstRange = true;; firstRange = false) {
      const std::vector<TokenIds*> asked = TokensToGather();
      if (asked.empty())
        return std::nullopt;
      const std::optional<std::int64_t> low = ReadBlocks(asked);
      if (!low)
        return std::vector<Entry>();  // a token no entry holds
      const std::vector<TokenIds*> whole = GatheredWhole(asked);
      if (whole.empty())
        return std::nullopt;  // every token too common: the walk does better
      if (firstRange)
        LeaveCommonTokens(whole);
      const std::int64_t hits = ReadEntries(IdsOfAll(whole));
      if (std::ssize(found_) >= want_ || *low <= 1)
        break;
      MoveToOlderIds(*low, hits);
    }
    return Page();
  }

 private:
  static std::int64_t FirstSpan(std::int64_t option, std::int64_t want) {
    const std::int64_t first = std::clamp<std::int64_t>(option, 1, kWidestSpan);
    const std::int64_t pages = want / kSpanPerPage;
    return pages >= kWidestSpan / first ? kWidestSpan : std::max<std::int64_t>(1, pages) * first;
  }

  // The tokens still gathered, their ids of the last range forgotten.
  std::vector<TokenIds*> TokensToGather() {
    std::vector<TokenIds*> asked;
    for (TokenIds& token : tokens_) {
      if (!token.Gathered)
        continue;
      token.Blocks = 0;
      token.Ids.clear();
      asked.push_back(&token);
    }
    return asked;
  }

  // Reads the blocks of the asked tokens in the current range and keeps
  // their ids there; gives the range's low end, or nothing when a token is
  // held by no entry at all.
  std::optional<std::int64_t> ReadBlocks(const std::vector<TokenIds*>& asked) {
    std::vector<std::string> lows;
    std::vector<std::string> highs;
    for (const TokenIds* token : asked) {
      lows.push_back(token->Range.Low);
      highs.push_back(token->Range.High);
    }
    const Result rows = c_.Run(kBlocksOfTokens, {Text(TextArray(lows)), Text(TextArray(highs)),
                                                 Int(high_), Int(span_), Int(kMostBlocks + 1)});
    if (rows.Rows() == 0)
      throw PgFailure("the database gave no answer to a token search", false);
    const std::int64_t low = rows.Int(0, kLow);
    for (int row = 0; row < rows.Rows(); ++row) {
      const std::int64_t n = rows.Int(row, kToken);
      if (n < 1 || n > std::ssize(asked))
        throw PgFailure("the database answered a token search with a token it was not asked",
                        false);
      TokenIds& token = *asked[static_cast<size_t>(n - 1)];
      if (rows.IsNull(row, kIds)) {
        if (rows.Bool(row, kNoneAnywhere))
          return std::nullopt;
        continue;
      }
      ++token.Blocks;
      if (!DecodeIds(rows.Raw(row, kIds), low, high_, token.Ids))
        throw PgFailure("a token block of the catalogue is damaged", false);
    }
    return low;
  }

  // The asked tokens whose ids in this range were gathered whole, each
  // token's ids ascending and once, rarest token first; the others are left
  // to the final check from now on.
  static std::vector<TokenIds*> GatheredWhole(const std::vector<TokenIds*>& asked) {
    std::vector<TokenIds*> whole;
    for (TokenIds* token : asked) {
      if (token->Blocks > kMostBlocks || std::ssize(token->Ids) > kMostIds) {
        token->Gathered = false;
        continue;
      }
      // A word's blocks come lexeme by lexeme, each lexeme's in order.
      if (!std::is_sorted(token->Ids.begin(), token->Ids.end()))
        std::sort(token->Ids.begin(), token->Ids.end());
      token->Ids.erase(std::unique(token->Ids.begin(), token->Ids.end()), token->Ids.end());
      whole.push_back(token);
    }
    std::sort(whole.begin(), whole.end(),
              [](const TokenIds* a, const TokenIds* b) { return a->Ids.size() < b->Ids.size(); });
    return whole;
  }

  // Tokens far commoner than the rarest are not gathered after this range
  // (they still count in it).
  static void LeaveCommonTokens(const std::vector<TokenIds*>& whole) {
    const std::int64_t rarest = std::max<std::int64_t>(std::ssize(whole.front()->Ids), kFewIds);
    for (TokenIds* token : whole) {
      if (std::ssize(token->Ids) > kCommonerThanRarest * rarest)
        token->Gathered = false;
    }
  }

  // The ids that hold every token of `whole` (rarest first), ascending.
  static std::vector<std::int64_t> IdsOfAll(const std::vector<TokenIds*>& whole) {
    std::vector<std::int64_t> candidates = std::move(whole.front()->Ids);
    for (auto token = whole.begin() + 1; token != whole.end() && !candidates.empty(); ++token) {
      std::vector<std::int64_t> both;
      std::set_intersection(candidates.begin(), candidates.end(), (*token)->Ids.begin(),
                            (*token)->Ids.end(), std::back_inserter(both));
      candidates = std::move(both);
    }
    return candidates;
  }

  // Reads the entries of the candidates that pass the final check, newest
  // first, in steps: the first as many as the page still needs, each next
  // step twice the last. Gives how many were found.
  std::int64_t ReadEntries(const std::vector<std::int64_t>& candidates) {
    const size_t before = found_.size();
    auto next = candidates.rbegin();
    for (auto step = want_ - std::ssize(found_);
         std::ssize(found_) < want_ && next != candidates.rend(); step *= 2) {
      const auto end = next + std::min<std::ptrdiff_t>(step, candidates.rend() - next);
      const std::string ids = IdArray(next, end);
      next = end;
      const Result rows = c_.Run(kEntriesOfIds, {Text(ids), Text(query_)});
      for (int row = 0; row < rows.Rows(); ++row)
        found_.push_back(EntryOf(rows, row));
    }
    return static_cast<std::int64_t>(found_.size() - before);
  }

  // The next range: the ids below this one's low end, wider by what the
  // hits so far say the page still needs.
  void MoveToOlderIds(std::int64_t low, std::int64_t hits) {
    const std::int64_t needed = want_ - std::ssize(found_);
    std::int64_t growth = kMostGrowth;
    if (hits > 0) {
      // needed / hits with the spare, rounded up
      const std::int64_t numerator = kSpareNumerator * needed;
      const std::int64_t denominator = kSpareDenominator * hits;
      growth = std::clamp<std::int64_t>((numerator + denominator - 1) / denominator, kLeastGrowth,
                                        kMostGrowth);
    }
    high_ = low;
    span_ = std::min(span_ * growth, kWidestSpan);
  }

  std::vector<Entry> Page() {
    if (std::ssize(found_) <= offset_)
      return {};
    found_.erase(found_.begin(), found_.begin() + offset_);
    if (std::ssize(found_) > max_)
      found_.resize(static_cast<size_t>(max_));
    return std::move(found_);
  }

  Connection& c_;
  const std::string& query_;
  const std::int64_t offset_;
  const std::int64_t want_;  // the entries of the page and all before it
  const std::int64_t max_;
  std::vector<TokenIds> tokens_;
  std::vector<Entry> found_;
  std::int64_t high_ = std::numeric_limits<std::int64_t>::max();  // ids below it are left
  std::int64_t span_;
};

// A search of several tokens: the planner takes them for independent, but
// the words of a title come together ("ubuntu desktop"), so it expects few
// hits, collects them all from the token index and sorts them. The newest
// entries are looked at first: when they alone fill the page, it is the
// page (every entry outside them is older). A window that held some hits
// but too few tells how far back the page reaches: one wider window, if
// that stays a small part of the table; otherwise nothing.
std::optional<std::vector<Entry>> SearchNewest(Connection& c, const KeywordSearch& search) {
  constexpr const char* kNewest =
      "SELECT id, hash, size, link, added FROM "
      "(SELECT id, hash, size, link, added, tokens FROM entries ORDER BY id DESC LIMIT $4) newest "
      "WHERE tokens @@ $1::tsquery ORDER BY id DESC LIMIT $2 OFFSET $3";
  const std::int64_t want = search.Offset + search.Max;
  const std::int64_t first = std::clamp(want * kNewestPerWanted, kLeastNewest, kMostNewest);
  for (std::int64_t newest = first; newest > 0;) {
    const Result rows = c.Exec(kNewest, {Text(search.Query), Int(want), Int(0), Int(newest)});
    if (rows.Rows() == want)
      return EntriesOf(rows, static_cast<int>(search.Offset));
    const std::int64_t wider =
        rows.Rows() == 0 || newest != first
            ? 0
            : newest * kSpareNumerator / kSpareDenominator * want / rows.Rows();
    newest = wider <= kWidestWindow ? wider : 0;
  }
  return std::nullopt;
}

// A keyword search along the newest entries (the id index) or from the
// token index, as the planner sees fit: for keywords whose every token is
// too common to gather from the token blocks.
std::vector<Entry> SearchByWalk(Connection& c, const KeywordSearch& search) {
  if (search.Tokens.size() > 1) {
    if (auto entries = SearchNewest(c, search))
      return std::move(*entries);
  }
  constexpr const char* kSearch =
      "SELECT id, hash, size, link, added FROM entries WHERE tokens @@ $1::tsquery "
      "ORDER BY id DESC LIMIT $2 OFFSET $3";
  const std::vector<Param> params = {Text(search.Query), Int(search.Max), Int(search.Offset)};
  // The planner walks the id index backwards for keywords it expects to be
  // common, and collects the hits from the token index for rare ones. Words
  // that are common alone but (almost) never together fool it into walking
  // the whole table: such a search gets a short time, and is then run once
  // more from the token index.
  try {
    return EntriesOf(c.Exec(kSearch, params));
  } catch (const PgFailure& failure) {
    if (!failure.TimedOut())
      throw;
  }
  c.UseTimeout(Timeout::Usual);
  Transaction transaction(c, Transaction::Kind::ReadOnly);
  c.Script("SET LOCAL enable_indexscan = off; SET LOCAL enable_seqscan = off");
  std::vector<Entry> entries = EntriesOf(c.Exec(kSearch, params));
  transaction.Commit();
  return entries;
}

}  // namespace

Entry EntryOf(const Result& rows, int row) {
  Entry entry;
  entry.Id = rows.Int(row, 0);
  entry.Hash = HashHex(rows.Raw(row, 1));
  entry.Size = rows.Int(row, 2);
  entry.Link = rows.String(row, 3);
  entry.Name = NameOfLink(entry.Link);
  entry.Added = rows.Int(row, 4);
  return entry;
}

std::vector<Entry> SearchKeywords(Connection& c, const KeywordSearch& search) {
  if (auto entries = BlockSearch(c, search).Run())
    return std::move(*entries);
  return SearchByWalk(c, search);
}

}  // namespace kelvane::server::pg
