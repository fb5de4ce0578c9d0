/*
 * Parses UTF-16 HTML into tag objects and serves as the factory the per-character loop calls for
 * each tag, closing tag and text run. Parse first clears earlier results, then takes the text into
 * FHTML and calls Run. Run sets up the per-parse state and the comment lexem checker, runs the
 * loop and then gathers page info; a guard resets that state however the loop is left. MakeTag
 * picks a tag class by name, builds the object in store memory and appends it to the tag list with
 * its index. AddTag and AddTextTag also file the new tag under the current link, and AddTextTag
 * under the current table cell.
 */
#include "html/HtmlParser.h"

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "html/HtmlParseLoop.h"
#include "html/HtmlStore.h"
#include "html/HtmlText.h"

namespace kelvane {

using html_detail::KindOf;
using html_detail::NameLength;

TclCharKind CharKind(char16_t C) noexcept {
  return KindOf(C);
}

TclHtmlParser::TclHtmlParser()
    : FStore(std::make_unique<html_detail::TParseStore>()),
      FPendingAttributes(std::make_unique<TPendingAttributes>()) {}

html_detail::TParseStore* TclHtmlTag::StoreOf(TclHtmlParser* AParser) noexcept {
  return AParser->FStore.get();
}

TclHtmlParser::~TclHtmlParser() = default;

// Throws std::logic_error when Parse or Clear is reached while Run is still in progress, for
// example from code the loop calls.
void TclHtmlParser::EnsureIdle() const {
  if (FParsing) {
    throw std::logic_error("TclHtmlParser: Parse or Clear called while the parser is parsing");
  }
}

// The item lists are emptied before the store is reset, because tags are built in store memory and
// the lists point at them.
void TclHtmlParser::Clear() {
  EnsureIdle();
  FTags.ClearItems();
  FForms.ClearItems();
  FLinks.ClearItems();
  FImages.ClearItems();
  FTables.ClearItems();
  FFrames.ClearItems();
  FMetaTags.ClearItems();
  FStore->Reset();
  FTitle = {};
  FAuthor = {};
  FDescription = {};
  FKeywords = {};
}

// Clear runs before FHTML is replaced, since earlier tags may hold slices of the old text.
void TclHtmlParser::Parse(const std::u16string& AHtml) {
  EnsureIdle();
  Clear();
  FHTML = AHtml;
  Run();
}

void TclHtmlParser::Parse(std::u16string&& AHtml) {
  EnsureIdle();
  Clear();
  FHTML = std::move(AHtml);
  Run();
}

// Each line gets "\r\n", so {"a","b"} becomes "a\r\nb\r\n"; the length adds 2 per line so the
// reserve covers the whole text. An empty vector gives an empty text, and Run then returns at
// once.
void TclHtmlParser::Parse(const std::vector<std::u16string>& ALines) {
  std::size_t length = 0;
  for (const std::u16string& line : ALines) {
    length += line.size() + 2;
  }
  std::u16string text;
  text.reserve(length);
  for (const std::u16string& line : ALines) {
    text += line;
    text += u"\r\n";
  }
  Parse(std::move(text));
}

void TclHtmlParser::Run() {
  // The text's byte range is recorded before the empty check, so it is current even when nothing
  // is parsed.
  FHtmlBegin = reinterpret_cast<std::uintptr_t>(FHTML.data());
  FHtmlEnd = FHtmlBegin + FHTML.size() * sizeof(char16_t);
  if (FHTML.empty()) {
    return;
  }
  // The non-closing list and its quick-test bits are built once per parser, on its first non-empty
  // parse. The bit for a name sits at FNonClosingStarts[length][first / 64], bit first % 64: "br"
  // has length 2 and 'b' is 98, so it sets bit 34 of word 1.
  if (!FNonClosingReady) {
    InitNonClosingTags(FNonClosingTags);
    FNonClosingReady = true;
    for (const std::u16string& name : FNonClosingTags) {
      // A name that is empty, has kShortName or more characters, or starts with a non-ASCII
      // character has no bit. Setting every bit then turns the quick rejection off for all names.
      if (name.empty() || name.size() >= kShortName || name[0] >= 128) {
        // Not covered by the quick test: let every name through to the
        // full comparison.
        for (auto& starts : FNonClosingStarts) {
          starts[0] = starts[1] = ~std::uint64_t{0};
        }
        break;
      }
      const char16_t first = FoldAscii(name[0]);
      FNonClosingStarts[name.size()][first / 64] |= std::uint64_t{1} << (first % 64);
    }
  }
  // Whatever leaves the loop, the per-parse state goes; what was made stays.
  struct TEnd {
    TclHtmlParser& Parser;
    ~TEnd() {
      Parser.FTableStack.reset();
      Parser.FPlace = {};
      Parser.FCurrentLink = nullptr;
      Parser.FOpenTags.clear();
      Parser.FParsing = false;
    }
  } end{*this};
  // The guard above already exists here, so an exception thrown from this point on still clears
  // FParsing.
  FParsing = true;
  FTableStack = std::make_unique<TclHtmlTagStack>();
  FPlace = {};
  FCurrentLink = nullptr;
  // One tag slot is reserved per 32 characters; for example, 3200 characters reserve 100.
  FStore->Expect(FHTML.size());
  FTags.Reserve(FHTML.size() / 32);
  TclTagLexemChecker checker;
  InitLexems(checker);
  TLoop(*this, checker).Run();
  // This runs only when the loop returns normally. After an exception the guard still resets
  // state, but no page info is gathered.
  CollectPageInfo();
}

void TclHtmlParser::InitLexems(TclTagLexemChecker& AChecker) {
  // The single lexem pair is the comment: the loop makes a tag at "<!--" and skips everything up
  // to "-->".
  AChecker.AddLexem(u"<!--", u"-->");
}

void TclHtmlParser::InitNonClosingTags(std::vector<std::u16string>& AList) {
  for (const char16_t* name : {u"br", u"input", u"select", u"textarea", u"frame", u"iframe", u"img",
                               u"!doctype", u"link"}) {
    AList.emplace_back(name);
  }
}

// Empty tag text counts as non-closing. The name is trimmed only when an end is a control or blank
// character. A clear quick-test bit rejects the name, and otherwise a case-insensitive scan of the
// list decides.
bool TclHtmlParser::IsNonClosingTag(std::u16string_view ATagText) const {
  if (ATagText.empty()) {
    return true;
  }
  std::u16string_view name = ATagText.substr(0, NameLength(ATagText));
  // A name holds no blank; only other control characters at its ends would
  // be trimmed.
  if (!name.empty() && (name.front() <= 32 || name.back() <= 32)) {
    name = TrimText(name);
  }
  // Most names differ from every listed one in length or first letter.
  if (!name.empty() && name.size() < kShortName && name[0] < 128) {
    const char16_t first = FoldAscii(name[0]);
    if ((FNonClosingStarts[name.size()][first / 64] >> (first % 64) & 1) == 0) {
      return false;
    }
  }
  for (const std::u16string& nonClosing : FNonClosingTags) {
    if (SameText(name, nonClosing)) {
      return true;
    }
  }
  return false;
}

std::u16string_view TclHtmlParser::KeepCopy(std::u16string_view AText) {
  return FStore->Copy(AText);
}

// Text with no CR, LF or TAB is kept unchanged. Otherwise a store copy drops those characters, so
// "a\nhref=x" becomes "ahref=x"; the full size is allocated and the view is shorter.
std::u16string_view TclHtmlParser::KeepCleanSource(std::u16string_view ATagText) {
  if (!html_detail::HasLineBreakOrTab(ATagText)) {
    return Keep(ATagText);
  }
  auto* data = static_cast<char16_t*>(
      FStore->Allocate(ATagText.size() * sizeof(char16_t), alignof(char16_t)));
  std::size_t length = 0;
  for (char16_t c : ATagText) {
    if (c != u'\r' && c != u'\n' && c != u'\t') {
      data[length++] = c;
    }
  }
  return {data, length};
}

namespace {

// Names are sorted by length first, then compared case-insensitively. Both "frame" and "iframe"
// map to Frame, and any other name maps to a plain Tag.
TclHtmlTagClass ClassForName(std::u16string_view name) noexcept {
  switch (name.size()) {
    case 1:
      if (SameText(name, u"a"))
        return TclHtmlTagClass::Link;
      break;
    case 2:
      if (SameText(name, u"tr"))
        return TclHtmlTagClass::TableRow;
      if (SameText(name, u"td") || SameText(name, u"th"))
        return TclHtmlTagClass::TableCell;
      break;
    case 3:
      if (SameText(name, u"img"))
        return TclHtmlTagClass::Image;
      break;
    case 4:
      if (SameText(name, u"form"))
        return TclHtmlTagClass::Form;
      if (SameText(name, u"meta"))
        return TclHtmlTagClass::MetaTag;
      break;
    case 5:
      if (SameText(name, u"frame"))
        return TclHtmlTagClass::Frame;
      if (SameText(name, u"table"))
        return TclHtmlTagClass::Table;
      break;
    case 6:
      if (SameText(name, u"iframe"))
        return TclHtmlTagClass::Frame;
      break;
    default:
      break;
  }
  return TclHtmlTagClass::Tag;
}

}  // namespace

template <class T>
TclHtmlTag* TclHtmlParser::Construct(TclHtmlTagClass AClass, std::u16string_view AName,
                                     std::u16string_view ASource, TclHtmlTag* AOwner) {
  // The object is built with placement new in memory taken from the store, not from the general
  // heap.
  void* memory = FStore->Allocate(sizeof(T), alignof(T));
  return ::new (memory) T(AClass, AName, ASource, AOwner, this);
}

// Name and source must already be kept (slices of HTML or of the store).
TclHtmlTag* TclHtmlParser::MakeTag(std::u16string_view AName, std::u16string_view ASource,
                                   TclHtmlTag* AOwner, std::int32_t AInnerTextPos) {
  // When both are non-empty and the name neither starts the source nor ends right where it begins,
  // the two are copied side by side into one store block. The name then sits directly before the
  // source.
  if (!AName.empty() && !ASource.empty() && AName.data() != ASource.data() &&
      AName.data() + AName.size() != ASource.data()) {
    auto* data = static_cast<char16_t*>(
        FStore->Allocate((AName.size() + ASource.size()) * sizeof(char16_t), alignof(char16_t)));
    std::memcpy(data, AName.data(), AName.size() * sizeof(char16_t));
    std::memcpy(data + AName.size(), ASource.data(), ASource.size() * sizeof(char16_t));
    AName = {data, AName.size()};
    ASource = {data + AName.size(), ASource.size()};
  }
  TclHtmlTagClass kind = ClassForName(AName);
  TclHtmlTag* tag = nullptr;
  switch (kind) {
    case TclHtmlTagClass::Form:
      tag = Construct<TclHtmlForm>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::Link:
      tag = Construct<TclHtmlLink>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::Frame:
      tag = Construct<TclHtmlFrame>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::Image:
      tag = Construct<TclHtmlImage>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::MetaTag:
      tag = Construct<TclHtmlMetaTag>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::Table:
      tag = Construct<TclHtmlTable>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::TableRow:
      tag = Construct<TclHtmlTableRow>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::TableCell:
      tag = Construct<TclHtmlTableCell>(kind, AName, ASource, AOwner);
      break;
    case TclHtmlTagClass::Tag:
      tag = Construct<TclHtmlTag>(kind, AName, ASource, AOwner);
      break;
  }
  // AppendTag sets the index to the count before the add, so the first tag gets 0.
  AppendTag(tag);
  tag->FInnerTextPos = AInnerTextPos;
  return tag;
}

TclHtmlTag* TclHtmlParser::CreateTag(std::u16string_view AName, std::u16string_view ASource,
                                     TclHtmlTag* AOwner, std::int32_t AInnerTextPos) {
  return MakeTag(Keep(AName), Keep(ASource), AOwner, AInnerTextPos);
}

void TclHtmlParser::AppendTag(TclHtmlTag* ATag) {
  ATag->FIndex = FTags.FCount;
  FTags.Add(ATag);
}

TclHtmlTag* TclHtmlParser::MakeClosingTag(std::u16string_view AName, TclHtmlTag* AOwner,
                                          std::int32_t APos) {
  // A closing tag has an empty source, and its inner-text position is the position the loop
  // computed.
  TclHtmlTag* tag = MakeTag(Keep(AName), {}, AOwner, APos);
  tag->FIsClosingTag = true;
  return tag;
}

// Empty tag text yields nullptr, which the loop's callers check for. Positions are 1-based. With
// "<img src=x>" at the start of the text, ANamePos is 2 and the name has 3 characters, so Process
// gets " src=x" at 5. AEndPos is 11, so the inner text starts at 12. The sums are done in 64 bits
// before narrowing.
TclHtmlTag* TclHtmlParser::AddTag(std::u16string_view ATagText, TclHtmlTag* AOwner,
                                  std::int32_t AEndPos, std::int32_t ANamePos) {
  if (ATagText.empty()) {
    return nullptr;
  }
  const std::size_t nameLength = NameLength(ATagText);
  // A name holds no CR, LF or TAB, so it is the start of the cleaned source.
  std::u16string_view source = KeepCleanSource(ATagText);
  TclHtmlTag* tag = MakeTag(source.substr(0, nameLength), source, AOwner,
                            static_cast<std::int32_t>(static_cast<std::int64_t>(AEndPos) + 1));
  // Every tag made while a link is open, including its own nested tags, is added to that link's
  // list.
  if (FCurrentLink != nullptr) {
    FCurrentLink->FTags.Add(tag);
  }
  tag->Process(ATagText.substr(nameLength),
               static_cast<std::int32_t>(static_cast<std::int64_t>(ANamePos) +
                                         static_cast<std::int64_t>(nameLength)));
  return tag;
}

// A text tag has an empty name and the kept text as its source. It is filed under the current link
// and cell and marked as text before DoParseTag runs; the cell-specific handling comes last.
TclHtmlTag* TclHtmlParser::AddTextTag(std::u16string_view AText, TclHtmlTag* AOwner,
                                      std::int32_t APos) {
  TclHtmlTag* tag = MakeTag({}, Keep(AText), AOwner, APos);
  if (FCurrentLink != nullptr) {
    FCurrentLink->FTags.Add(tag);
  }
  TclHtmlTable* table = nullptr;
  TclHtmlTableRow* row = nullptr;
  TclHtmlTableCell* cell = CurrentCell(table, row);
  if (cell != nullptr) {
    AddCellTag(cell, tag);
  }
  tag->FIsText = true;
  DoParseTag(tag);
  if (cell != nullptr) {
    DoParseTableCellTag(table, row, cell, tag);
  }
  return tag;
}

}  // namespace kelvane
