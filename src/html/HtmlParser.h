// A tolerant single-pass HTML tokenizer: element tags, text pieces, closing
// tags and attributes in document order, filed in typed collections (forms,
// links, images, frames, meta tags, tables with rows and cells), plus the
// page's title, author, description and keywords. It builds no tree, never
// rejects input and decodes no character reference.
//
// Typical use:
//   TclHtmlParser p;
//   p.Parse(text);
//   for (int i = 0; i < p.Tables().Count(); ++i) { auto* t = p.Tables().Items(i); ... }
//
// All results (tags, attributes, lists, texts) belong to the parser and stay
// valid until its next Parse, Clear or destruction. One parser serves one
// thread at a time; separate parsers may run on separate threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "html/HtmlDocument.h"

namespace kelvane {

enum TclHtmlParseMethod : std::uint8_t {
  pmAll,       // element tags and all text
  pmTagsOnly,  // element tags; text only inside an open link
  pmTextOnly   // text; of the tags only comments and (on request) closing tags
};

enum TclCheckLexemResult : std::uint8_t { clNone, clEnterTag, clLeaveTag };

enum TclCharKind : std::uint8_t { ckBlank, ckQuote, ckEquals, ckOther };

// TAB, LF, CR and space are blanks; both quotes are quotes; "=" is equals.
TclCharKind CharKind(char16_t C) noexcept;

// Recognises start and end lexems (comment delimiters) in a stream of
// characters, one character at a time, with a simple counter per lexem: a
// mismatch sets the counter back to the lexem's start without testing the
// character against the lexem's first character again.
class TclTagLexemChecker {
 public:
  void AddLexem(std::u16string_view ALexem, std::u16string_view AEndLexem);
  // AKey is expected folded to ASCII lower case.
  TclCheckLexemResult CheckLexems(char16_t AKey) noexcept {
    if (FTable.Automatic) {
      FState = FTable.Next[FState * FTable.ClassCount + ClassOf(AKey)];
      const TOutcome outcome = FTable.Outcomes[FState];
      FCheckedLexem = outcome.Lexem;
      return outcome.Result;
    }
    return CheckByCounters(AKey);
  }
  // The pair the last CheckLexems reported; -1 when it reported none.
  std::int32_t CheckedLexem() const noexcept { return FCheckedLexem; }
  const std::vector<std::u16string>& Lexems() const noexcept { return FLexems; }
  const std::vector<std::u16string>& EndLexems() const noexcept { return FEndLexems; }

  bool HasEmptyLexem() const noexcept { return FHasEmptyLexem; }
  // The effect of one character that no lexem mentions.
  void Restart() noexcept {
    FCheckedLexem = -1;
    if (FTable.Automatic) {
      FState = FTable.RestState;
      return;
    }
    std::fill(FCounters.begin(), FCounters.end(), 1u);
  }

 private:
  // The counters are the 1-based positions, within each lexem, of the
  // character expected next: start lexems first, then end lexems. A counter
  // past its lexem's end marks a lexem completed by the last character.
  using TCounters = std::vector<std::uint32_t>;
  struct TOutcome {
    TclCheckLexemResult Result;
    std::int32_t Lexem;
  };

  TclCheckLexemResult CheckByCounters(char16_t AKey) noexcept;
  void Advance(char16_t AKey, TCounters& ACounters) const noexcept;
  TOutcome OutcomeOf(const TCounters& ACounters) const noexcept;
  const std::u16string& LexemAt(std::size_t k) const noexcept {
    return k < FLexems.size() ? FLexems[k] : FEndLexems[k - FLexems.size()];
  }
  std::size_t ClassOf(char16_t AKey) const noexcept {
    if (AKey < 128) {
      return FTable.AsciiClass[AKey];
    }
    for (std::size_t k = 0; k < FTable.Alphabet.size(); ++k) {
      if (FTable.Alphabet[k] == AKey) {
        return k + 1;
      }
    }
    return 0;
  }
  struct TAutomaton;
  void BuildAutomaton();
  void ExploreStates();

  std::vector<std::u16string> FLexems;
  std::vector<std::u16string> FEndLexems;
  TCounters FCounters;
  std::int32_t FCheckedLexem = -1;
  bool FHasEmptyLexem = false;

  // The same checker as a table: every reachable set of counters is a state,
  // and each character class (0: no lexem character; k: Alphabet[k-1])
  // leads to the next one. Used while the states are few.
  struct TTable {
    bool Automatic = false;
    std::u16string Alphabet;
    std::uint8_t AsciiClass[128] = {};
    std::size_t ClassCount = 0;
    std::vector<std::uint16_t> Next;
    std::vector<TOutcome> Outcomes;
    std::vector<TCounters> StateCounters;
    std::uint16_t RestState = 0;
  };
  TTable FTable;
  std::uint16_t FState = 0;
};

class TclHtmlParser;

using TclOnParseTag = std::function<void(TclHtmlParser* Sender, TclHtmlTag* ATag)>;
using TclOnParseAttribute =
    std::function<void(TclHtmlParser* Sender, TclHtmlTag* ATag, TclHtmlAttribute* Attribute)>;
using TclOnParseForm = std::function<void(TclHtmlParser* Sender, TclHtmlForm* AForm)>;
using TclOnParseLink = std::function<void(TclHtmlParser* Sender, TclHtmlLink* ALink)>;
using TclOnParseFrame = std::function<void(TclHtmlParser* Sender, TclHtmlFrame* AFrame)>;
using TclOnParseImage = std::function<void(TclHtmlParser* Sender, TclHtmlImage* AImage)>;
using TclOnParseFormControl =
    std::function<void(TclHtmlParser* Sender, TclHtmlForm* AForm, TclHtmlTag* AControl)>;
using TclOnParseTable = std::function<void(TclHtmlParser* Sender, TclHtmlTable* ATable)>;
using TclOnParseTableRow =
    std::function<void(TclHtmlParser* Sender, TclHtmlTable* ATable, TclHtmlTableRow* ARow)>;
using TclOnParseTableCell = std::function<void(TclHtmlParser* Sender, TclHtmlTable* ATable,
                                               TclHtmlTableRow* ARow, TclHtmlTableCell* ACell)>;
using TclOnParseTableCellTag =
    std::function<void(TclHtmlParser* Sender, TclHtmlTable* ATable, TclHtmlTableRow* ARow,
                       TclHtmlTableCell* ACell, TclHtmlTag* ATag)>;
using TclOnParseMetaTag = std::function<void(TclHtmlParser* Sender, TclHtmlMetaTag* ATag)>;

class TclHtmlParser {
 public:
  TclHtmlParser();
  virtual ~TclHtmlParser();
  // Results refer into the parser; it stays where it was made.
  TclHtmlParser(const TclHtmlParser&) = delete;
  TclHtmlParser& operator=(const TclHtmlParser&) = delete;

  // Parses AHtml from scratch; the results of the previous parse are freed
  // first. Never fails on malformed input; exceptions come only from event
  // handlers (or memory exhaustion), and then the tags made so far stay.
  void Parse(const std::u16string& AHtml);
  // The same, taking over the text instead of copying it.
  void Parse(std::u16string&& AHtml);
  // Parses the lines, each followed by CR LF.
  void Parse(const std::vector<std::u16string>& ALines);
  // Frees every result and empties the page facts; HTML stays.
  virtual void Clear();

  TclHtmlParseMethod ParseMethod() const noexcept { return FParseMethod; }
  void SetParseMethod(TclHtmlParseMethod value) noexcept { FParseMethod = value; }
  bool IncludeClosingTags() const noexcept { return FIncludeClosingTags; }
  void SetIncludeClosingTags(bool value) noexcept { FIncludeClosingTags = value; }

  const TclHtmlTagList& Tags() const noexcept { return FTags; }
  const TclHtmlFormList& Forms() const noexcept { return FForms; }
  const TclHtmlLinkList& Links() const noexcept { return FLinks; }
  const TclHtmlImageList& Images() const noexcept { return FImages; }
  const TclHtmlTableList& Tables() const noexcept { return FTables; }
  const TclHtmlFrameList& Frames() const noexcept { return FFrames; }
  const TclHtmlMetaTagList& MetaTags() const noexcept { return FMetaTags; }
  std::u16string_view Title() const noexcept { return FTitle; }
  std::u16string_view Author() const noexcept { return FAuthor; }
  std::u16string_view Description() const noexcept { return FDescription; }
  std::u16string_view Keywords() const noexcept { return FKeywords; }
  // The text given to the last Parse.
  const std::u16string& HTML() const noexcept { return FHTML; }

  // Events. Handlers run on the parsing thread in the middle of Parse; they
  // must not call Parse or Clear on the same parser (that throws).
  const TclOnParseTag& OnParseTag() const noexcept { return FOnParseTag; }
  void SetOnParseTag(TclOnParseTag value) { FOnParseTag = std::move(value); }
  const TclOnParseAttribute& OnParseAttribute() const noexcept { return FOnParseAttribute; }
  void SetOnParseAttribute(TclOnParseAttribute value) { FOnParseAttribute = std::move(value); }
  const TclOnParseForm& OnParseForm() const noexcept { return FOnParseForm; }
  void SetOnParseForm(TclOnParseForm value) { FOnParseForm = std::move(value); }
  const TclOnParseLink& OnParseLink() const noexcept { return FOnParseLink; }
  void SetOnParseLink(TclOnParseLink value) { FOnParseLink = std::move(value); }
  const TclOnParseFrame& OnParseFrame() const noexcept { return FOnParseFrame; }
  void SetOnParseFrame(TclOnParseFrame value) { FOnParseFrame = std::move(value); }
  const TclOnParseImage& OnParseImage() const noexcept { return FOnParseImage; }
  void SetOnParseImage(TclOnParseImage value) { FOnParseImage = std::move(value); }
  const TclOnParseFormControl& OnParseFormControl() const noexcept { return FOnParseFormControl; }
  void SetOnParseFormControl(TclOnParseFormControl value) {
    FOnParseFormControl = std::move(value);
  }
  const TclOnParseTable& OnParseTable() const noexcept { return FOnParseTable; }
  void SetOnParseTable(TclOnParseTable value) { FOnParseTable = std::move(value); }
  const TclOnParseTableRow& OnParseTableRow() const noexcept { return FOnParseTableRow; }
  void SetOnParseTableRow(TclOnParseTableRow value) { FOnParseTableRow = std::move(value); }
  const TclOnParseTableCell& OnParseTableCell() const noexcept { return FOnParseTableCell; }
  void SetOnParseTableCell(TclOnParseTableCell value) { FOnParseTableCell = std::move(value); }
  const TclOnParseTableCellTag& OnParseTableCellTag() const noexcept {
    return FOnParseTableCellTag;
  }
  void SetOnParseTableCellTag(TclOnParseTableCellTag value) {
    FOnParseTableCellTag = std::move(value);
  }
  const TclOnParseMetaTag& OnParseMetaTag() const noexcept { return FOnParseMetaTag; }
  void SetOnParseMetaTag(TclOnParseMetaTag value) { FOnParseMetaTag = std::move(value); }

 protected:
  // Registers the comment delimiters "<!--" and "-->".
  virtual void InitLexems(TclTagLexemChecker& AChecker);
  // The names of tags that are never opened.
  virtual void InitNonClosingTags(std::vector<std::u16string>& AList);

  // The event dispatchers; each calls its handler when one is set.
  virtual void DoParseTag(TclHtmlTag* ATag);
  virtual void DoParseAttribute(TclHtmlTag* ATag, TclHtmlAttribute* Attribute);
  virtual void DoParseForm(TclHtmlForm* AForm);
  virtual void DoParseLink(TclHtmlLink* ALink);
  virtual void DoParseFrame(TclHtmlFrame* AFrame);
  virtual void DoParseImage(TclHtmlImage* AImage);
  virtual void DoParseFormControl(TclHtmlForm* AForm, TclHtmlTag* AControl);
  virtual void DoParseTable(TclHtmlTable* ATable);
  virtual void DoParseTableRow(TclHtmlTable* ATable, TclHtmlTableRow* ARow);
  virtual void DoParseTableCell(TclHtmlTable* ATable, TclHtmlTableRow* ARow,
                                TclHtmlTableCell* ACell);
  virtual void DoParseTableCellTag(TclHtmlTable* ATable, TclHtmlTableRow* ARow,
                                   TclHtmlTableCell* ACell, TclHtmlTag* ATag);
  virtual void DoParseMetaTag(TclHtmlMetaTag* ATag);

  // Whether a tag with this tag text is never opened.
  bool IsNonClosingTag(std::u16string_view ATagText) const;
  // Makes and completes an element tag; null for empty tag text.
  TclHtmlTag* AddTag(std::u16string_view ATagText, TclHtmlTag* AOwner, std::int32_t AEndPos,
                     std::int32_t ANamePos);
  // Makes and announces a text piece.
  TclHtmlTag* AddTextTag(std::u16string_view AText, TclHtmlTag* AOwner, std::int32_t APos);
  // Makes a tag of the class its name calls for and appends it to Tags.
  TclHtmlTag* CreateTag(std::u16string_view AName, std::u16string_view ASource, TclHtmlTag* AOwner,
                        std::int32_t AInnerTextPos);
  // Splits the attribute text of ATag (which starts at position APos).
  void ParseAttributes(TclHtmlTag* ATag, std::u16string_view AText, std::int32_t APos);
  // Records ATag in the current table cell, if there is one.
  bool AddToCurrentCell(TclHtmlTag* ATag);
  // Files a control in the nearest form on AOwner's chain of owners.
  void AddFormControl(TclHtmlTag* AControl, TclHtmlTag* AOwner);
  void CollectPageInfo();

 private:
  friend class TclHtmlTag;
  friend class TclHtmlForm;
  friend class TclHtmlLink;
  friend class TclHtmlFrame;
  friend class TclHtmlImage;
  friend class TclHtmlMetaTag;
  friend class TclHtmlTable;
  friend class TclHtmlTableRow;
  friend class TclHtmlTableCell;
  class TLoop;
  struct TPendingAttribute;
  class TPendingAttributes;
  // The open table, its last row and that row's last cell (null where there
  // is none).
  struct TTablePlace {
    TclHtmlTable* Table = nullptr;
    TclHtmlTableRow* Row = nullptr;
    TclHtmlTableCell* Cell = nullptr;
  };
  // An open element and the nearest form at or below it on the stack.
  struct TOpenTag {
    TclHtmlTag* Tag;
    TclHtmlForm* Form;
  };

  void Run();
  template <class T>
  TclHtmlTag* Construct(TclHtmlTagClass AClass, std::u16string_view AName,
                        std::u16string_view ASource, TclHtmlTag* AOwner);
  TclHtmlTag* MakeTag(std::u16string_view AName, std::u16string_view ASource, TclHtmlTag* AOwner,
                      std::int32_t AInnerTextPos);
  // Whether a text lies inside the parsed HTML (and lasts as long).
  bool InHtml(std::u16string_view AText) const noexcept {
    auto first = reinterpret_cast<std::uintptr_t>(AText.data());
    return first >= FHtmlBegin && first + AText.size() * sizeof(char16_t) <= FHtmlEnd;
  }
  void AppendTag(TclHtmlTag* ATag);
  TclHtmlTag* MakeClosingTag(std::u16string_view AName, TclHtmlTag* AOwner, std::int32_t APos);
  // A text that lasts as long as the results: the text itself when it lies
  // inside the HTML, otherwise a copy in the store.
  std::u16string_view Keep(std::u16string_view AText) {
    if (AText.empty() || InHtml(AText)) {
      return AText;
    }
    return KeepCopy(AText);
  }
  std::u16string_view KeepCopy(std::u16string_view AText);
  std::u16string_view KeepCleanSource(std::u16string_view ATagText);
  TclHtmlTable* OpenTable() const noexcept;
  void SettlePlace() noexcept;
  TclHtmlTableCell* CurrentCell(TclHtmlTable*& ATable, TclHtmlTableRow*& ARow) const noexcept;
  static TclHtmlTableRow* LastRow(TclHtmlTable* ATable) noexcept;
  void AddRow(TclHtmlTable* ATable, TclHtmlTableRow* ARow);
  void AddCell(TclHtmlTableRow* ARow, TclHtmlTableCell* ACell);
  void AddCellTag(TclHtmlTableCell* ACell, TclHtmlTag* ATag);
  void CreateAttributes(TclHtmlTag* ATag);
  std::size_t QuotedAttribute(std::u16string_view AText, std::size_t at, std::int32_t APos);
  [[gnu::noinline]] void AddCopiedAttribute(std::u16string_view AName, std::u16string_view AValue,
                                            std::int32_t APos);
  std::u16string_view MetaContent(std::u16string_view AName) const;
  void EnsureIdle() const;

  // Declared first so that it is freed after the tags that live in it.
  std::unique_ptr<html_detail::TParseStore> FStore;
  TclHtmlTagList FTags{true};
  TclHtmlFormList FForms;
  TclHtmlLinkList FLinks;
  TclHtmlImageList FImages;
  TclHtmlFrameList FFrames;
  TclHtmlTableList FTables;
  TclHtmlMetaTagList FMetaTags;
  std::u16string_view FKeywords;
  std::u16string_view FDescription;
  std::u16string_view FAuthor;
  std::u16string_view FTitle;
  TclHtmlParseMethod FParseMethod = pmTagsOnly;
  bool FIncludeClosingTags = false;
  bool FParsing = false;
  std::unique_ptr<TclHtmlTagStack> FTableStack;
  TTablePlace FPlace;
  TclHtmlLink* FCurrentLink = nullptr;
  std::vector<TOpenTag> FOpenTags;  // the open-tag stack, while Parse runs
  std::vector<std::u16string> FNonClosingTags;
  TclOnParseForm FOnParseForm;
  TclOnParseFormControl FOnParseFormControl;
  TclOnParseLink FOnParseLink;
  TclOnParseImage FOnParseImage;
  TclOnParseAttribute FOnParseAttribute;
  TclOnParseTag FOnParseTag;
  TclOnParseTable FOnParseTable;
  TclOnParseTableCell FOnParseTableCell;
  TclOnParseTableCellTag FOnParseTableCellTag;
  TclOnParseTableRow FOnParseTableRow;
  TclOnParseFrame FOnParseFrame;
  TclOnParseMetaTag FOnParseMetaTag;
  std::u16string FHTML;
  // Per-parse helpers kept between parses so their buffers are reused.
  std::unique_ptr<TPendingAttributes> FPendingAttributes;
  bool FNonClosingReady = false;
  // For names shorter than kShortName: the first letters (folded, ASCII) of
  // the listed names of each length, as a 128-bit set.
  static constexpr std::size_t kShortName = 16;
  std::uint64_t FNonClosingStarts[kShortName][2] = {};
  // The parsed text's bytes, for telling slices of it from other texts.
  std::uintptr_t FHtmlBegin = 0;
  std::uintptr_t FHtmlEnd = 0;
};

}  // namespace kelvane
