// Completion of element tags: cell content, typed collections, attributes and
// events; and the page facts read after a parse.
#include "html/HtmlParser.h"

namespace kelvane {

// Cell membership is read before RegisterInParser, because a table tag resets FPlace while
// registering. A nested table is therefore recorded in, and later reported with, the outer cell
// that encloses it. Attributes are parsed before any event fires, so handlers see them. DoParseTag
// fires before the kind-specific events from NotifyParser.
void TclHtmlTag::Process(std::u16string_view AText, std::int32_t APos) {
  TclHtmlParser& parser = *FParser;
  TclHtmlTable* table = nullptr;
  TclHtmlTableRow* row = nullptr;
  TclHtmlTableCell* cell = nullptr;
  // Rows and cells answer false, so a new row or cell is never recorded as content of the cell
  // before it.
  if (IsCellContent()) {
    cell = parser.CurrentCell(table, row);
    if (cell != nullptr) {
      parser.AddCellTag(cell, this);
    }
  }
  RegisterInParser();
  parser.ParseAttributes(this, AText, APos);
  parser.DoParseTag(this);
  NotifyParser();
  // Uses the table, row and cell captured before registration, not the FPlace that
  // RegisterInParser may have changed.
  if (cell != nullptr) {
    parser.DoParseTableCellTag(table, row, cell, this);
  }
}

void TclHtmlTag::NotifyParser() {
  // Only names of five, six or eight characters can be a form control.
  std::u16string_view name = Name();
  bool control = false;
  switch (name.size()) {
    case 5:
      control = SameText(name, u"input");
      break;
    case 6:
      control = SameText(name, u"select");
      break;
    case 8:
      control = SameText(name, u"textarea");
      break;
    default:
      break;
  }
  // SameText ignores ASCII case, so "INPUT" also counts; AddFormControl decides which form, if
  // any, receives it.
  if (control) {
    FParser->AddFormControl(this, FOwner);
  }
}

void TclHtmlForm::RegisterInParser() {
  Parser()->FForms.Add(this);
}

void TclHtmlForm::NotifyParser() {
  // Each override calls the base first, so form-control filing happens before the kind's own
  // event.
  TclHtmlTag::NotifyParser();
  Parser()->DoParseForm(this);
}

void TclHtmlLink::RegisterInParser() {
  Parser()->FLinks.Add(this);
  Parser()->FCurrentLink = this;
}

void TclHtmlLink::NotifyParser() {
  TclHtmlTag::NotifyParser();
  Parser()->DoParseLink(this);
}

void TclHtmlFrame::RegisterInParser() {
  Parser()->FFrames.Add(this);
}

void TclHtmlFrame::NotifyParser() {
  TclHtmlTag::NotifyParser();
  Parser()->DoParseFrame(this);
}

void TclHtmlImage::RegisterInParser() {
  Parser()->FImages.Add(this);
}

void TclHtmlImage::NotifyParser() {
  TclHtmlTag::NotifyParser();
  Parser()->DoParseImage(this);
}

void TclHtmlMetaTag::RegisterInParser() {
  Parser()->FMetaTags.Add(this);
}

void TclHtmlMetaTag::NotifyParser() {
  TclHtmlTag::NotifyParser();
  Parser()->DoParseMetaTag(this);
}

void TclHtmlTable::RegisterInParser() {
  TclHtmlParser& parser = *Parser();
  parser.FTables.Add(this);
  // Without a table stack the table is only listed; FPlace keeps its previous table, so the rows
  // that follow are filed under that one.
  if (parser.FTableStack) {
    parser.FTableStack->Push(this);
    // A new table has no rows yet, so row and cell are cleared; cells are filed only after a row
    // is placed.
    parser.FPlace = {this, nullptr, nullptr};
  }
}

void TclHtmlTable::NotifyParser() {
  TclHtmlTag::NotifyParser();
  Parser()->DoParseTable(this);
}

void TclHtmlTableRow::RegisterInParser() {
  TclHtmlParser& parser = *Parser();
  // A row with no open table is neither filed nor placed. Clearing Cell stops later content from
  // going into the previous row's last cell until a new cell opens.
  if (TclHtmlTable* table = parser.OpenTable()) {
    parser.AddRow(table, this);
    parser.FPlace.Row = this;
    parser.FPlace.Cell = nullptr;
  }
}

void TclHtmlTableRow::NotifyParser() {
  TclHtmlTag::NotifyParser();
  // FPlace.Table is not changed by a row, so the event fires exactly when the row was filed.
  if (TclHtmlTable* table = Parser()->OpenTable()) {
    Parser()->DoParseTableRow(table, this);
  }
}

void TclHtmlTableCell::RegisterInParser() {
  TclHtmlParser& parser = *Parser();
  // A cell outside any row is not filed and does not become current, so the content that follows
  // stays with the earlier cell, if one exists.
  if (TclHtmlTableRow* row = parser.FPlace.Row) {
    parser.AddCell(row, this);
    parser.FPlace.Cell = this;
  }
}

void TclHtmlTableCell::NotifyParser() {
  TclHtmlTag::NotifyParser();
  TclHtmlParser& parser = *Parser();
  if (TclHtmlTableRow* row = parser.FPlace.Row) {
    // In the assignments shown, Row is only set together with its Table, so the table passed here
    // is not null.
    parser.DoParseTableCell(parser.FPlace.Table, row, this);
  }
}

// The open table is the top of the table stack, its last row the current row
// and that row's last cell the current cell; FPlace keeps the three at hand
// and is settled again whenever a table is popped.
TclHtmlTable* TclHtmlParser::OpenTable() const noexcept {
  return FPlace.Table;
}

void TclHtmlParser::SettlePlace() noexcept {
  // An empty or missing stack gives a null table, and with it a null row and cell. Example:
  // popping an inner table whose outer table's last row holds three cells gives {outer, that row,
  // third cell}, so content after the inner table goes back into the enclosing cell.
  auto* table = FTableStack ? static_cast<TclHtmlTable*>(FTableStack->Top()) : nullptr;
  TclHtmlTableRow* row = LastRow(table);
  TclHtmlTableCell* cell = nullptr;
  if (row != nullptr && row->FCells.FCount > 0) {
    cell = static_cast<TclHtmlTableCell*>(row->FCells.FItems[row->FCells.FCount - 1]);
  }
  FPlace = {table, row, cell};
}

TclHtmlTableRow* TclHtmlParser::LastRow(TclHtmlTable* ATable) noexcept {
  if (ATable == nullptr || ATable->FRows.FCount == 0) {
    return nullptr;
  }
  return static_cast<TclHtmlTableRow*>(ATable->FRows.FItems[ATable->FRows.FCount - 1]);
}

void TclHtmlParser::AddRow(TclHtmlTable* ATable, TclHtmlTableRow* ARow) {
  ATable->FRows.Add(ARow);
}

void TclHtmlParser::AddCell(TclHtmlTableRow* ARow, TclHtmlTableCell* ACell) {
  ARow->FCells.Add(ACell);
}

void TclHtmlParser::AddCellTag(TclHtmlTableCell* ACell, TclHtmlTag* ATag) {
  ACell->FTags.Add(ATag);
}

TclHtmlTableCell* TclHtmlParser::CurrentCell(TclHtmlTable*& ATable,
                                             TclHtmlTableRow*& ARow) const noexcept {
  // The out parameters are written only when a cell is current, so callers must initialise them,
  // as Process and AddToCurrentCell do.
  if (FPlace.Cell != nullptr) {
    ATable = FPlace.Table;
    ARow = FPlace.Row;
  }
  return FPlace.Cell;
}

// Returns false when no cell is current. Unlike Process, it fires no DoParseTableCellTag.
bool TclHtmlParser::AddToCurrentCell(TclHtmlTag* ATag) {
  TclHtmlTable* table = nullptr;
  TclHtmlTableRow* row = nullptr;
  TclHtmlTableCell* cell = CurrentCell(table, row);
  if (cell == nullptr) {
    return false;
  }
  AddCellTag(cell, ATag);
  return true;
}

// The open-tag stack remembers the nearest form below each entry, so the
// usual case (the owner is the innermost open element) needs no walk up the
// owners, however deep the page nests.
void TclHtmlParser::AddFormControl(TclHtmlTag* AControl, TclHtmlTag* AOwner) {
  TclHtmlForm* form = nullptr;
  if (!FOpenTags.empty() && FOpenTags.back().Tag == AOwner) {
    form = FOpenTags.back().Form;
  } else {
    // This is the fallback when the owner is not the innermost open tag. It walks the FOwner chain
    // and stops at the innermost enclosing tag of class Form.
    for (TclHtmlTag* tag = AOwner; tag != nullptr; tag = tag->FOwner) {
      if (tag->FClass == TclHtmlTagClass::Form) {
        form = static_cast<TclHtmlForm*>(tag);
        break;
      }
    }
  }
  // A control with no enclosing form is filed nowhere and fires no form-control event.
  if (form != nullptr) {
    form->FControls.Add(AControl);
    DoParseFormControl(form, AControl);
  }
}

std::u16string_view TclHtmlParser::MetaContent(std::u16string_view AName) const {
  // Matches the first "meta" entry whose first "name" attribute equals AName, ignoring ASCII case.
  // Empty when nothing matches or there is no content attribute.
  TclHtmlTag* meta = FMetaTags.TagByAttributeName(u"meta", u"name", AName);
  return meta != nullptr ? meta->AttributeValue(u"content") : std::u16string_view();
}

void TclHtmlParser::CollectPageInfo() {
  // The title is taken only when the very next tag is a text piece; an empty "<title></title>"
  // leaves FTitle as it was.
  if (TclHtmlTag* title = FTags.TagByName(u"title")) {
    TclHtmlTag* next = title->NextTag();
    if (next != nullptr && next->IsText()) {
      FTitle = next->Text();
    }
  }
  // Unlike FTitle, these three are assigned on every call, and are empty when the meta tag is
  // absent.
  FAuthor = MetaContent(u"author");
  FDescription = MetaContent(u"description");
  FKeywords = MetaContent(u"keywords");
}

// Each Do* method fires its handler only when one is assigned, so unset events cost nothing.
void TclHtmlParser::DoParseTag(TclHtmlTag* ATag) {
  if (FOnParseTag)
    FOnParseTag(this, ATag);
}
void TclHtmlParser::DoParseAttribute(TclHtmlTag* ATag, TclHtmlAttribute* Attribute) {
  if (FOnParseAttribute)
    FOnParseAttribute(this, ATag, Attribute);
}
void TclHtmlParser::DoParseForm(TclHtmlForm* AForm) {
  if (FOnParseForm)
    FOnParseForm(this, AForm);
}
void TclHtmlParser::DoParseLink(TclHtmlLink* ALink) {
  if (FOnParseLink)
    FOnParseLink(this, ALink);
}
void TclHtmlParser::DoParseFrame(TclHtmlFrame* AFrame) {
  if (FOnParseFrame)
    FOnParseFrame(this, AFrame);
}
void TclHtmlParser::DoParseImage(TclHtmlImage* AImage) {
  if (FOnParseImage)
    FOnParseImage(this, AImage);
}
void TclHtmlParser::DoParseFormControl(TclHtmlForm* AForm, TclHtmlTag* AControl) {
  if (FOnParseFormControl)
    FOnParseFormControl(this, AForm, AControl);
}
void TclHtmlParser::DoParseTable(TclHtmlTable* ATable) {
  if (FOnParseTable)
    FOnParseTable(this, ATable);
}
void TclHtmlParser::DoParseTableRow(TclHtmlTable* ATable, TclHtmlTableRow* ARow) {
  if (FOnParseTableRow)
    FOnParseTableRow(this, ATable, ARow);
}
void TclHtmlParser::DoParseTableCell(TclHtmlTable* ATable, TclHtmlTableRow* ARow,
                                     TclHtmlTableCell* ACell) {
  if (FOnParseTableCell)
    FOnParseTableCell(this, ATable, ARow, ACell);
}
void TclHtmlParser::DoParseTableCellTag(TclHtmlTable* ATable, TclHtmlTableRow* ARow,
                                        TclHtmlTableCell* ACell, TclHtmlTag* ATag) {
  if (FOnParseTableCellTag)
    FOnParseTableCellTag(this, ATable, ARow, ACell, ATag);
}
void TclHtmlParser::DoParseMetaTag(TclHtmlMetaTag* ATag) {
  if (FOnParseMetaTag)
    FOnParseMetaTag(this, ATag);
}

}  // namespace kelvane
