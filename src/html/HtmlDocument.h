// What one parse produces: attributes, tags (element tags, text pieces and
// closing tags), the typed views over element tags, and the lists that hold
// them. Everything here is created by TclHtmlParser and lives until its next
// Parse, Clear or destruction; texts are views into storage the parser owns.
//
// Texts are UTF-16, positions are 1-based indexes of UTF-16 code units in the
// parsed HTML. Character references are never decoded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

class TclHtmlParser;
class TclHtmlTag;

namespace html_detail {
class TParseStore;
}

// Folds A-Z onto a-z; every other character stays.
inline char16_t FoldAscii(char16_t c) noexcept {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

// Equal when both are empty, or both have the same length and match after
// folding the ASCII letters A-Z onto a-z (no other character is folded).
inline bool SameText(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != b[k] && FoldAscii(a[k]) != FoldAscii(b[k])) {
      return false;
    }
  }
  return true;
}

// Drops every leading and trailing character whose code is 32 or below.
std::u16string_view TrimText(std::u16string_view text) noexcept;

// Reads an attribute value as the integer properties do: optional leading
// spaces, one optional sign, decimal digits or hexadecimal ones after "$",
// "x", "X", "0x" or "0X" (32-bit two's-complement pattern), nothing after the
// digits. Anything else, overflow included, gives 0.
std::int32_t ReadIntegerValue(std::u16string_view text) noexcept;

// Items(i) or Attributes(i) outside 0..Count-1.
class EListIndexError : public std::out_of_range {
 public:
  explicit EListIndexError(std::int64_t index);
  std::int64_t Index() const noexcept { return FIndex; }

 private:
  std::int64_t FIndex;
};

// A typed list asked for an entry of another class.
class EInvalidCast : public std::logic_error {
 public:
  EInvalidCast();
};

class TclHtmlAttribute {
 public:
  TclHtmlAttribute(const TclHtmlAttribute&) = delete;
  TclHtmlAttribute& operator=(const TclHtmlAttribute&) = delete;

  // As written, case kept.
  std::u16string_view Name() const noexcept { return {FName, FNameLength}; }
  // As written, without its enclosing quotes; empty when written without one.
  std::u16string_view Value() const noexcept { return {FName + FValueOffset, FValueLength}; }
  TclHtmlTag* Owner() const noexcept { return FOwner; }
  // Position of the value's first character; 0 for no value or an empty
  // quoted one.
  std::int32_t InnerTextPos() const noexcept { return FInnerTextPos; }

 private:
  friend class TclHtmlParser;
  TclHtmlAttribute(std::u16string_view AName, std::u16string_view AValue, std::int32_t APos,
                   TclHtmlTag* AOwner) noexcept;

  // The value lies in the same text as the name (the tag's text, or a copy
  // of both), FValueOffset units from it.
  const char16_t* FName;
  TclHtmlTag* FOwner;
  std::uint32_t FNameLength;
  std::uint32_t FValueLength;
  std::int32_t FValueOffset;
  std::int32_t FInnerTextPos;
};

// Which class the parser made for a tag.
enum class TclHtmlTagClass : std::uint8_t {
  Tag,
  Form,
  Link,
  Frame,
  Image,
  MetaTag,
  Table,
  TableRow,
  TableCell
};

// A reference list of tags. Only the parser's Tags list owns its entries.
class TclHtmlTagList {
 public:
  TclHtmlTagList() = default;
  // A list whose entries are kept in a parse's storage (the lists of the
  // elements); null makes an ordinary list.
  explicit TclHtmlTagList(html_detail::TParseStore* AStore) noexcept : FStore(AStore) {}
  ~TclHtmlTagList();
  TclHtmlTagList(const TclHtmlTagList&) = delete;
  TclHtmlTagList& operator=(const TclHtmlTagList&) = delete;

  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FCount); }
  // At most this many entries (positions are 32-bit, so are counts).
  static constexpr std::uint32_t kMaxCount = 0x7FFFFFFF;
  // Throws EListIndexError outside 0..Count-1.
  TclHtmlTag* Items(std::int32_t Index) const;
  TclHtmlTag* GetItem(std::int32_t Index) const { return Items(Index); }
  TclHtmlTag* First() const noexcept { return FCount == 0 ? nullptr : FItems[0]; }
  TclHtmlTag* Last() const noexcept { return FCount == 0 ? nullptr : FItems[FCount - 1]; }
  // -1 when absent.
  std::int32_t IndexOf(const TclHtmlTag* ATag) const noexcept;
  void Add(TclHtmlTag* ATag) {
    if (FCount == FCapacity) {
      Grow();
    }
    FItems[FCount++] = ATag;
  }
  // Empties the list. The tags of the owning list go with the parse's
  // storage, which the parser releases right after.
  void ClearItems() noexcept { FCount = 0; }
  bool OwnsObjects() const noexcept { return FOwnsObjects != 0; }

  // The searches start at StartFrom itself (inclusive), or at the start when
  // StartFrom is null or not in the list; null when nothing matches.
  TclHtmlTag* TagByName(std::u16string_view AName, const TclHtmlTag* StartFrom = nullptr) const;
  // Only the first attribute named AttrName of an entry is compared.
  TclHtmlTag* TagByAttributeName(std::u16string_view AName, std::u16string_view AttrName,
                                 std::u16string_view AttrValue,
                                 const TclHtmlTag* StartFrom = nullptr) const;
  // Replaces the content of AList with the TagSource of every entry.
  void AssignList(std::vector<std::u16string>& AList) const;

  TclHtmlTag* const* begin() const noexcept { return FItems; }
  TclHtmlTag* const* end() const noexcept { return FItems + FCount; }

 private:
  friend class TclHtmlParser;
  friend class TclHtmlTag;
  explicit TclHtmlTagList(bool AOwnsObjects) noexcept : FOwnsObjects(AOwnsObjects ? 1 : 0) {}
  std::size_t StartIndex(const TclHtmlTag* StartFrom) const noexcept;
  void Grow();
  void Reserve(std::size_t ACapacity);

  TclHtmlTag** FItems = nullptr;
  html_detail::TParseStore* FStore = nullptr;
  std::uint32_t FCount = 0;
  std::uint32_t FCapacity : 31 = 0;
  std::uint32_t FOwnsObjects : 1 = 0;
};

// A reference list whose entries are all of the element class T.
template <class T>
class TclHtmlTypedTagList : public TclHtmlTagList {
 public:
  using TclHtmlTagList::TclHtmlTagList;
  T* Items(std::int32_t Index) const { return Cast(TclHtmlTagList::Items(Index)); }
  T* GetItem(std::int32_t Index) const { return Items(Index); }
  T* First() const { return Cast(TclHtmlTagList::First()); }
  T* Last() const { return Cast(TclHtmlTagList::Last()); }

 protected:
  static T* Cast(TclHtmlTag* tag) {
    if (tag == nullptr) {
      return nullptr;
    }
    T* typed = dynamic_cast<T*>(tag);
    if (typed == nullptr) {
      throw EInvalidCast();
    }
    return typed;
  }
};

// A tag: an element tag, a text piece or a closing tag.
class TclHtmlTag {
 public:
  virtual ~TclHtmlTag() = default;
  TclHtmlTag(const TclHtmlTag&) = delete;
  TclHtmlTag& operator=(const TclHtmlTag&) = delete;

  // The innermost open element when the tag was made; null at top level.
  TclHtmlTag* Owner() const noexcept { return FOwner; }
  // Element: the name as written; closing tag: the text between "</" and
  // ">"; text piece: empty.
  std::u16string_view Name() const noexcept;
  bool IsText() const noexcept { return FIsText; }
  // Element: the text between "<" and ">" without CR, LF and TAB; text
  // piece: the text itself; closing tag: empty.
  std::u16string_view TagSource() const noexcept;
  // The source of the text piece right after an element that owns it,
  // otherwise the tag's own source. Not trimmed.
  std::u16string_view Text() const noexcept;
  std::int32_t AttributeCount() const noexcept { return FAttributeCount; }
  TclHtmlParser* Parser() const noexcept { return FParser; }
  // The next entry of the parser's Tags; null for the last one.
  TclHtmlTag* NextTag() const noexcept;
  bool IsClosingTag() const noexcept { return FIsClosingTag; }
  std::int32_t InnerTextPos() const noexcept { return FInnerTextPos; }
  // 0-based; throws EListIndexError outside 0..AttributeCount-1.
  TclHtmlAttribute* Attributes(std::int32_t Index) const;
  TclHtmlAttribute* GetAttribute(std::int32_t Index) const { return Attributes(Index); }
  // The first attribute whose name matches ignoring ASCII case; null if none.
  TclHtmlAttribute* AttributeByName(std::u16string_view AName) const noexcept;
  // The value of AttributeByName, or empty when there is none.
  std::u16string_view AttributeValue(std::u16string_view AName) const noexcept;

  TclHtmlTagClass ClassKind() const noexcept { return FClass; }

 protected:
  TclHtmlTag(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ATagSource,
             TclHtmlTag* AOwner, TclHtmlParser* AParser) noexcept;

  // Files the tag in the parser's collections.
  virtual void RegisterInParser() {}
  // Fires the events particular to the tag's kind (and files form controls).
  virtual void NotifyParser();
  // Whether the tag may be recorded in the current table cell.
  virtual bool IsCellContent() const noexcept { return true; }
  // Completes a new element tag: cell content, collections, attributes,
  // events.
  void Process(std::u16string_view AText, std::int32_t APos);

  std::int32_t IntegerAttribute(std::u16string_view AName) const noexcept {
    return ReadIntegerValue(AttributeValue(AName));
  }
  // The storage of the parse that makes the tag; the lists of elements live
  // there.
  static html_detail::TParseStore* StoreOf(TclHtmlParser* AParser) noexcept;

 private:
  friend class TclHtmlParser;
  friend class TclHtmlTagList;

  TclHtmlParser* FParser;
  TclHtmlTag* FOwner;
  // Name and source share storage: the name is the first FNameLength units,
  // the source the first FSourceLength units (or the units after the name
  // when FSourceAfterName is set).
  const char16_t* FText;
  TclHtmlAttribute* FAttributes = nullptr;
  std::uint32_t FNameLength;
  std::uint32_t FSourceLength;
  std::int32_t FAttributeCount = 0;
  std::int32_t FInnerTextPos = 0;
  std::uint32_t FIndex = 0;  // in the parser's Tags
  bool FIsText = false;
  bool FIsClosingTag = false;
  bool FSourceAfterName = false;
  TclHtmlTagClass FClass;
};

class TclHtmlForm : public TclHtmlTag {
 public:
  const TclHtmlTagList& Controls() const noexcept { return FControls; }
  std::u16string_view FormName() const noexcept { return AttributeValue(u"name"); }
  std::u16string_view Action() const noexcept { return AttributeValue(u"action"); }
  std::u16string_view EncType() const noexcept { return AttributeValue(u"enctype"); }
  std::u16string_view Method() const noexcept { return AttributeValue(u"method"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  TclHtmlForm(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ASource,
              TclHtmlTag* AOwner, TclHtmlParser* AParser)
      : TclHtmlTag(AClass, AName, ASource, AOwner, AParser), FControls(StoreOf(AParser)) {}
  TclHtmlTagList FControls;
};

class TclHtmlLink : public TclHtmlTag {
 public:
  // Every tag and text piece made while the link was open.
  const TclHtmlTagList& Tags() const noexcept { return FTags; }
  std::u16string_view Href() const noexcept { return AttributeValue(u"href"); }
  std::u16string_view Target() const noexcept { return AttributeValue(u"target"); }
  // The texts of the text pieces in Tags, joined and trimmed.
  std::u16string LinkText() const;

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  TclHtmlLink(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ASource,
              TclHtmlTag* AOwner, TclHtmlParser* AParser)
      : TclHtmlTag(AClass, AName, ASource, AOwner, AParser), FTags(StoreOf(AParser)) {}
  TclHtmlTagList FTags;
};

class TclHtmlFrame : public TclHtmlTag {
 public:
  std::u16string_view Src() const noexcept { return AttributeValue(u"src"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  using TclHtmlTag::TclHtmlTag;
};

class TclHtmlImage : public TclHtmlTag {
 public:
  std::u16string_view Src() const noexcept { return AttributeValue(u"src"); }
  std::u16string_view Alt() const noexcept { return AttributeValue(u"alt"); }
  std::int32_t Height() const noexcept { return IntegerAttribute(u"height"); }
  std::int32_t Width() const noexcept { return IntegerAttribute(u"width"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  using TclHtmlTag::TclHtmlTag;
};

class TclHtmlMetaTag : public TclHtmlTag {
 public:
  std::u16string_view MetaName() const noexcept { return AttributeValue(u"name"); }
  std::u16string_view Content() const noexcept { return AttributeValue(u"content"); }
  std::u16string_view HttpEquiv() const noexcept { return AttributeValue(u"http-equiv"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  using TclHtmlTag::TclHtmlTag;
};

class TclHtmlTableCell : public TclHtmlTag {
 public:
  // Every tag and text piece recorded while this was the current cell.
  const TclHtmlTagList& Tags() const noexcept { return FTags; }
  std::int32_t ColSpan() const noexcept { return IntegerAttribute(u"colspan"); }
  std::int32_t RowSpan() const noexcept { return IntegerAttribute(u"rowspan"); }
  std::int32_t Width() const noexcept { return IntegerAttribute(u"width"); }
  std::int32_t Height() const noexcept { return IntegerAttribute(u"height"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;
  bool IsCellContent() const noexcept override { return false; }

 private:
  friend class TclHtmlParser;
  TclHtmlTableCell(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ASource,
                   TclHtmlTag* AOwner, TclHtmlParser* AParser)
      : TclHtmlTag(AClass, AName, ASource, AOwner, AParser), FTags(StoreOf(AParser)) {}
  TclHtmlTagList FTags;
};

class TclHtmlTableCellList : public TclHtmlTypedTagList<TclHtmlTableCell> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};

class TclHtmlTableRow : public TclHtmlTag {
 public:
  const TclHtmlTableCellList& Cells() const noexcept { return FCells; }
  std::int32_t ColSpan() const noexcept { return IntegerAttribute(u"colspan"); }
  std::int32_t RowSpan() const noexcept { return IntegerAttribute(u"rowspan"); }
  std::int32_t Width() const noexcept { return IntegerAttribute(u"width"); }
  std::int32_t Height() const noexcept { return IntegerAttribute(u"height"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;
  bool IsCellContent() const noexcept override { return false; }

 private:
  friend class TclHtmlParser;
  TclHtmlTableRow(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ASource,
                  TclHtmlTag* AOwner, TclHtmlParser* AParser)
      : TclHtmlTag(AClass, AName, ASource, AOwner, AParser), FCells(StoreOf(AParser)) {}
  TclHtmlTableCellList FCells;
};

class TclHtmlTableRowList : public TclHtmlTypedTagList<TclHtmlTableRow> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};

class TclHtmlTable : public TclHtmlTag {
 public:
  const TclHtmlTableRowList& Rows() const noexcept { return FRows; }
  std::int32_t Border() const noexcept { return IntegerAttribute(u"border"); }
  std::int32_t CellSpacing() const noexcept { return IntegerAttribute(u"cellspacing"); }
  std::int32_t CellPadding() const noexcept { return IntegerAttribute(u"cellpadding"); }
  std::int32_t Width() const noexcept { return IntegerAttribute(u"width"); }
  std::int32_t Height() const noexcept { return IntegerAttribute(u"height"); }

 protected:
  void RegisterInParser() override;
  void NotifyParser() override;

 private:
  friend class TclHtmlParser;
  TclHtmlTable(TclHtmlTagClass AClass, std::u16string_view AName, std::u16string_view ASource,
               TclHtmlTag* AOwner, TclHtmlParser* AParser)
      : TclHtmlTag(AClass, AName, ASource, AOwner, AParser), FRows(StoreOf(AParser)) {}
  TclHtmlTableRowList FRows;
};

class TclHtmlFormList : public TclHtmlTypedTagList<TclHtmlForm> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
  // The first "form" entry at or after StartFrom whose first "name"
  // attribute equals AName ignoring case.
  TclHtmlForm* FormByName(std::u16string_view AName, const TclHtmlTag* StartFrom = nullptr) const;
};
class TclHtmlLinkList : public TclHtmlTypedTagList<TclHtmlLink> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};
class TclHtmlImageList : public TclHtmlTypedTagList<TclHtmlImage> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};
class TclHtmlFrameList : public TclHtmlTypedTagList<TclHtmlFrame> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};
class TclHtmlMetaTagList : public TclHtmlTypedTagList<TclHtmlMetaTag> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};
class TclHtmlTableList : public TclHtmlTypedTagList<TclHtmlTable> {
 public:
  using TclHtmlTypedTagList::TclHtmlTypedTagList;
};

// A stack of tag references; never owns them.
class TclHtmlTagStack {
 public:
  TclHtmlTag* Push(TclHtmlTag* AItem) {
    FList.push_back(AItem);
    return AItem;
  }
  TclHtmlTag* Top() const noexcept { return FList.empty() ? nullptr : FList.back(); }
  // Null, and no change, on an empty stack.
  TclHtmlTag* Pop() noexcept {
    if (FList.empty()) {
      return nullptr;
    }
    TclHtmlTag* top = FList.back();
    FList.pop_back();
    return top;
  }
  bool IsEmpty() const noexcept { return FList.empty(); }

 private:
  std::vector<TclHtmlTag*> FList;
};

}  // namespace kelvane
