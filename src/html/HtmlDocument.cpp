/*
 * Gives tags, attributes and tag lists their behaviour. Names, sources and values are
 * pointer-and-length views into text the parser owns, not copies. Tag lists are pointer arrays
 * that grow either on the heap or inside the parse's store. Searches compare with ASCII case
 * folding, and the parser's owning Tags list lets a tag reach its neighbour through the index it
 * keeps.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "html/HtmlDocument.h"
#include "html/HtmlParser.h"
#include "html/HtmlStore.h"

namespace kelvane {

// The value is kept as an offset from the name pointer, so both must lie in one text; for href="x"
// the x is 6 units past the h, giving offset 6. An empty value gets offset 0, so Value() is an
// empty view at the name.
TclHtmlAttribute::TclHtmlAttribute(std::u16string_view AName, std::u16string_view AValue,
                                   std::int32_t APos, TclHtmlTag* AOwner) noexcept
    : FName(AName.data()),
      FOwner(AOwner),
      FNameLength(static_cast<std::uint32_t>(AName.size())),
      FValueLength(static_cast<std::uint32_t>(AValue.size())),
      FValueOffset(AValue.empty() ? 0 : static_cast<std::int32_t>(AValue.data() - AName.data())),
      FInnerTextPos(APos) {}

// The name is the leading part of the source (a name never holds the CR, LF
// and TAB that the source drops), so both share one text; the parser lays
// out anything else as name followed by source.
TclHtmlTag::TclHtmlTag(TclHtmlTagClass AClass, std::u16string_view AName,
                       std::u16string_view ATagSource, TclHtmlTag* AOwner,
                       TclHtmlParser* AParser) noexcept
    : FParser(AParser),
      FOwner(AOwner),
      FText(AName.empty() ? ATagSource.data() : AName.data()),
      FNameLength(static_cast<std::uint32_t>(AName.size())),
      FSourceLength(static_cast<std::uint32_t>(ATagSource.size())),
      FSourceAfterName(!AName.empty() && !ATagSource.empty() && ATagSource.data() != AName.data()),
      FClass(AClass) {}

std::u16string_view TclHtmlTag::Name() const noexcept {
  return {FText, FNameLength};
}

std::u16string_view TclHtmlTag::TagSource() const noexcept {
  if (FSourceLength == 0) {
    return {};
  }
  // When FSourceAfterName is set, the source starts right after the name; for text "aa href=x"
  // with a name length of 1, the source is "a href=x".
  return {FSourceAfterName ? FText + FNameLength : FText, FSourceLength};
}

TclHtmlTag* TclHtmlTag::NextTag() const noexcept {
  const TclHtmlTagList& all = FParser->FTags;
  // The slot at FIndex must still hold this tag, so a tag whose FIndex is not its Tags slot gets
  // null instead of a wrong neighbour.
  if (FIndex + 1 < all.FCount && all.FItems[FIndex] == this) {
    return all.FItems[FIndex + 1];
  }
  return nullptr;
}

std::u16string_view TclHtmlTag::Text() const noexcept {
  if (!FIsText) {
    TclHtmlTag* next = NextTag();
    // An element takes the following text piece only if that piece's owner differs from the
    // element's own owner. For "<b>bold" the text is owned by b, so "bold" is returned; otherwise
    // the element's own source is returned.
    if (next != nullptr && next->FIsText && next->FOwner != FOwner) {
      return next->TagSource();
    }
  }
  return TagSource();
}

TclHtmlAttribute* TclHtmlTag::Attributes(std::int32_t Index) const {
  if (Index < 0 || Index >= FAttributeCount) {
    throw EListIndexError(Index);
  }
  return &FAttributes[Index];
}

TclHtmlAttribute* TclHtmlTag::AttributeByName(std::u16string_view AName) const noexcept {
  // Linear scan; with duplicate names the first one written wins.
  for (std::int32_t k = 0; k < FAttributeCount; ++k) {
    if (SameText(FAttributes[k].Name(), AName)) {
      return &FAttributes[k];
    }
  }
  return nullptr;
}

std::u16string_view TclHtmlTag::AttributeValue(std::u16string_view AName) const noexcept {
  TclHtmlAttribute* attribute = AttributeByName(AName);
  return attribute != nullptr ? attribute->Value() : std::u16string_view();
}

std::u16string TclHtmlLink::LinkText() const {
  std::u16string joined;
  // Only text pieces contribute, joined without separators before the trim; "Click " and "here "
  // give "Click here". The result is an owning copy.
  for (TclHtmlTag* tag : FTags) {
    if (tag->IsText()) {
      joined += tag->Text();
    }
  }
  return std::u16string(TrimText(joined));
}

TclHtmlTagList::~TclHtmlTagList() {
  // Arrays of store-backed lists belong to the parse store, so only heap lists free theirs.
  if (FStore == nullptr) {
    delete[] FItems;
  }
}

void TclHtmlTagList::Reserve(std::size_t ACapacity) {
  // Never shrinks, and never acts on store-backed lists. The clamp keeps capacity within the
  // 31-bit FCapacity field.
  if (ACapacity <= FCapacity || FStore != nullptr) {
    return;
  }
  auto capacity = static_cast<std::uint32_t>(std::min<std::size_t>(ACapacity, kMaxCount));
  auto* items = new TclHtmlTag*[capacity];
  std::copy(FItems, FItems + FCount, items);
  delete[] FItems;
  FItems = items;
  FCapacity = capacity;
}

// Element lists start small and double inside the parse's storage; other
// lists double on the heap.
void TclHtmlTagList::Grow() {
  if (FStore == nullptr) {
    // Heap growth runs 0, 16, 32 and so on. Once the clamp to kMaxCount leaves no free slot, the
    // check below throws instead of letting Add write past the end.
    Reserve(FCapacity == 0 ? 16 : std::size_t{FCapacity} * 2);
    if (FCount == FCapacity) {
      throw std::length_error("TclHtmlTagList: too many entries");
    }
    return;
  }
  // Store growth runs 0, 4, 8 and so on. Doubling above kMaxCount/2 would not fit the 31-bit
  // capacity, so it throws first.
  if (FCapacity > kMaxCount / 2) {
    throw std::length_error("TclHtmlTagList: too many entries");
  }
  std::uint32_t capacity = FCapacity == 0 ? 4 : FCapacity * 2;
  TclHtmlTag** items = FStore->AllocateItems(capacity);
  if (FCount > 0) {
    std::copy(FItems, FItems + FCount, items);
    FStore->ReleaseItems(FItems, FCapacity);
  }
  FItems = items;
  FCapacity = capacity;
}

TclHtmlTag* TclHtmlTagList::Items(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) {
    throw EListIndexError(Index);
  }
  return FItems[Index];
}

std::int32_t TclHtmlTagList::IndexOf(const TclHtmlTag* ATag) const noexcept {
  for (std::uint32_t k = 0; k < FCount; ++k) {
    if (FItems[k] == ATag) {
      return static_cast<std::int32_t>(k);
    }
  }
  return -1;
}

// The owning list is the parser's Tags, where every tag knows its index; the
// others are searched.
std::size_t TclHtmlTagList::StartIndex(const TclHtmlTag* StartFrom) const noexcept {
  if (StartFrom == nullptr) {
    return 0;
  }
  if (FOwnsObjects && StartFrom->FIndex < FCount && FItems[StartFrom->FIndex] == StartFrom) {
    return StartFrom->FIndex;
  }
  // A StartFrom that is absent gives 0, so the search restarts at the beginning rather than
  // failing.
  std::int32_t index = IndexOf(StartFrom);
  return index < 0 ? 0 : static_cast<std::size_t>(index);
}

TclHtmlTag* TclHtmlTagList::TagByName(std::u16string_view AName,
                                      const TclHtmlTag* StartFrom) const {
  // StartFrom itself is tested, so passing a found entry returns it again; continue from a later
  // entry.
  for (std::size_t k = StartIndex(StartFrom); k < FCount; ++k) {
    if (SameText(FItems[k]->Name(), AName)) {
      return FItems[k];
    }
  }
  return nullptr;
}

TclHtmlTag* TclHtmlTagList::TagByAttributeName(std::u16string_view AName,
                                               std::u16string_view AttrName,
                                               std::u16string_view AttrValue,
                                               const TclHtmlTag* StartFrom) const {
  for (std::size_t k = StartIndex(StartFrom); k < FCount; ++k) {
    TclHtmlTag* tag = FItems[k];
    // The name is checked first. Only the entry's first attribute called AttrName is compared, so
    // a later duplicate with the wanted value is not seen.
    if (!SameText(tag->Name(), AName)) {
      continue;
    }
    TclHtmlAttribute* attribute = tag->AttributeByName(AttrName);
    if (attribute != nullptr && SameText(attribute->Value(), AttrValue)) {
      return tag;
    }
  }
  return nullptr;
}

void TclHtmlTagList::AssignList(std::vector<std::u16string>& AList) const {
  // Each source is copied into an owning string, so AList stays valid after the next Parse or
  // Clear.
  AList.clear();
  AList.reserve(FCount);
  for (TclHtmlTag* tag : *this) {
    AList.emplace_back(tag->TagSource());
  }
}

TclHtmlForm* TclHtmlFormList::FormByName(std::u16string_view AName,
                                         const TclHtmlTag* StartFrom) const {
  // Only entries whose tag name is "form" can match. Cast throws EInvalidCast if the matched entry
  // is not a TclHtmlForm.
  return Cast(TagByAttributeName(u"form", u"name", AName, StartFrom));
}

}  // namespace kelvane
