// Cutting the result records out of one result page.
#include <optional>

#include "core/UnitGlobalVars.h"
#include "html/HtmlParser.h"
#include "sitesearch/RSearchThread.h"
#include "sitesearch/SiteText.h"
#include "support/TextHelpers.h"
#include "wire/IndexSite.h"

namespace kelvane {
namespace {

// One record per cell: Referer and Size are always set, the size taken at the cell's inner-text
// position. KeyWords, Caption and SearchUrl are set only when the cell holds an "a" tag, so a cell
// without a link still yields a record with those three left unset.
std::unique_ptr<TSearchObj> MakeRecord(const SizeTextFinder& sizes, const TclHtmlTableCell& cell,
                                       const std::u16string& keyWords,
                                       const std::u16string& pageUrl) {
  auto record = std::make_unique<TSearchObj>();
  record->Referer = pageUrl;
  record->Size = sizes.SizeText(cell.InnerTextPos());
  const TclHtmlTagList& tags = cell.Tags();
  for (std::int32_t k = 0; k < tags.Count(); ++k) {
    const TclHtmlTag* tag = tags.Items(k);
    // Every link of the cell is taken in turn, so the last one wins.
    if (SameTextAscii(tag->Name(), u"a")) {
      record->KeyWords = keyWords;
      record->Caption = std::u16string(tag->Text());
      record->SearchUrl = std::u16string(tag->AttributeValue(u"href"));
    }
  }
  return record;
}

// The raw pointer is read before the record is handed on, since the move may leave it empty. The
// record goes into ResultList first and then pageList.
void AddRecord(std::unique_ptr<TSearchObj> record, TSearchObjList& pageList) {
  TSearchObj* kept = record.get();
  ResultList.Add(std::move(record));
  pageList.Add(kept);
}

}  // namespace

void ExtractPageRecords(std::u16string&& page, const std::u16string& keyWords,
                        const std::u16string& pageUrl, TSearchObjList& pageList) {
  TclHtmlParser parser;
  parser.Parse(std::move(page));
  // Built with the first result table: a page without one costs nothing.
  std::optional<SizeTextFinder> sizes;
  const TclHtmlTableList& tables = parser.Tables();
  for (std::int32_t t = 0; t < tables.Count(); ++t) {
    const TclHtmlTable* table = tables.Items(t);
    // Only tables whose tag source matches the result-table source give records; every other table
    // of the page is skipped.
    if (!SameTextAscii(table->TagSource(), wire::kResultTableSource)) {
      continue;
    }
    if (!sizes) {
      sizes.emplace(parser.HTML());
    }
    const TclHtmlTableRowList& rows = table->Rows();
    for (std::int32_t r = 0; r < rows.Count(); ++r) {
      const TclHtmlTableCellList& cells = rows.Items(r)->Cells();
      for (std::int32_t c = 0; c < cells.Count(); ++c) {
        // Every cell of every row becomes a record, including header or empty cells.
        AddRecord(MakeRecord(*sizes, *cells.Items(c), keyWords, pageUrl), pageList);
      }
    }
  }
}

}  // namespace kelvane
