// libFuzzer target: parses arbitrary bytes under every parse method, with
// closing tags off and on, and walks everything the parse produced, checking
// the invariants of the result. With the standard comment lexems the result
// must also agree with the plain rendering of the rules (ReferenceParser).
//
// First byte: bit 0 set = the rest is UTF-16 code units (little endian), else
// UTF-8; bit 1 set = a parser with one more lexem pair, taken from the next
// bytes (two lengths, then the texts).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceParser.h"
#include "html/HtmlParser.h"
#include "support/CodePage.h"

namespace {

using namespace kelvane;

// A parser with one extra lexem pair, taken from the fuzz input, on top of the standard pairs.
// Either text may be empty, because each length can be 0.
class ExtraLexemParser : public TclHtmlParser {
 public:
  ExtraLexemParser(std::u16string start, std::u16string end)
      : start_(std::move(start)), end_(std::move(end)) {}

 protected:
  // The base lexems are added first, so the extra pair comes after them in the checker.
  void InitLexems(TclTagLexemChecker& checker) override {
    TclHtmlParser::InitLexems(checker);
    checker.AddLexem(start_, end_);
  }

 private:
  std::u16string start_, end_;
};

// Traps at once, so libFuzzer records the current input as a crash. Every failed invariant ends
// here.
[[noreturn]] void Broken() {
  __builtin_trap();
}

void Check(bool condition) {
  if (!condition) {
    Broken();
  }
}

// Each pair of bytes becomes one UTF-16 code unit, low byte first, so 0x41 0x00 gives u'A'. An odd
// trailing byte is dropped.
std::u16string Units(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t k = 0; k + 1 < size; k += 2) {
    text += static_cast<char16_t>(data[k] | (data[k + 1] << 8));
  }
  return text;
}

// Reads every item of a collection and requires First and Last to match the items at both ends,
// and to be null for an empty list.
std::uint64_t Walk(const TclHtmlTagList& list) {
  std::uint64_t sum = static_cast<std::uint64_t>(list.Count());
  for (std::int32_t k = 0; k < list.Count(); ++k) {
    sum += list.Items(k)->TagSource().size();
  }
  Check(list.First() == (list.Count() ? list.Items(0) : nullptr));
  Check(list.Last() == (list.Count() ? list.Items(list.Count() - 1) : nullptr));
  return sum;
}

// Checks the tag at position index of Tags(). length is the size of the parsed HTML and bounds the
// text positions.
std::uint64_t WalkTag(const TclHtmlParser& parser, std::int32_t index, std::int64_t length) {
  const TclHtmlTag* tag = parser.Tags().Items(index);
  std::uint64_t sum = tag->Name().size() + tag->TagSource().size() + tag->Text().size();
  Check(tag->Parser() == &parser);
  // A tag's inner text position may be one past the end of the HTML, but an attribute's position,
  // checked below, may not.
  Check(tag->InnerTextPos() >= 0 && tag->InnerTextPos() <= length + 1);
  const TclHtmlTag* next = tag->NextTag();
  // NextTag must be the following entry of Tags(), or null for the last entry.
  Check(next == (index + 1 < parser.Tags().Count() ? parser.Tags().Items(index + 1) : nullptr));
  // An owner must be an earlier opening element in Tags(), never text or a closing tag.
  if (const TclHtmlTag* owner = tag->Owner()) {
    std::int32_t ownerIndex = parser.Tags().IndexOf(owner);
    Check(ownerIndex >= 0 && ownerIndex < index && !owner->IsText() && !owner->IsClosingTag());
  }
  if (!tag->IsText() && !tag->IsClosingTag()) {
    Check(tag->TagSource().substr(0, tag->Name().size()) == tag->Name());
  }
  for (std::int32_t k = 0; k < tag->AttributeCount(); ++k) {
    const TclHtmlAttribute* attribute = tag->Attributes(k);
    Check(attribute->Owner() == tag);
    Check(attribute->InnerTextPos() >= 0 && attribute->InnerTextPos() <= length);
    sum += attribute->Name().size() + attribute->Value().size();
    // Looking an attribute up by its own name must always find something, duplicated names
    // included.
    sum += tag->AttributeValue(attribute->Name()).size();
    Check(tag->AttributeByName(attribute->Name()) != nullptr);
  }
  // Each class is downcast by its ClassKind so that its own getters are read. The numeric
  // properties are XORed only to fold them into the sum.
  switch (tag->ClassKind()) {
    case TclHtmlTagClass::Form: {
      auto* form = static_cast<const TclHtmlForm*>(tag);
      sum += Walk(form->Controls()) + form->FormName().size() + form->Action().size() +
             form->EncType().size() + form->Method().size();
      break;
    }
    case TclHtmlTagClass::Link: {
      auto* link = static_cast<const TclHtmlLink*>(tag);
      sum += Walk(link->Tags()) + link->Href().size() + link->Target().size() +
             link->LinkText().size();
      break;
    }
    case TclHtmlTagClass::Frame:
      sum += static_cast<const TclHtmlFrame*>(tag)->Src().size();
      break;
    case TclHtmlTagClass::Image: {
      auto* image = static_cast<const TclHtmlImage*>(tag);
      sum += image->Src().size() + image->Alt().size() +
             static_cast<std::uint32_t>(image->Width() ^ image->Height());
      break;
    }
    case TclHtmlTagClass::MetaTag: {
      auto* meta = static_cast<const TclHtmlMetaTag*>(tag);
      sum += meta->MetaName().size() + meta->Content().size() + meta->HttpEquiv().size();
      break;
    }
    case TclHtmlTagClass::Table: {
      auto* table = static_cast<const TclHtmlTable*>(tag);
      sum += Walk(table->Rows()) +
             static_cast<std::uint32_t>(table->Border() ^ table->CellSpacing() ^
                                        table->CellPadding() ^ table->Width() ^ table->Height());
      break;
    }
    case TclHtmlTagClass::TableRow: {
      auto* row = static_cast<const TclHtmlTableRow*>(tag);
      sum += Walk(row->Cells()) + static_cast<std::uint32_t>(row->ColSpan() ^ row->RowSpan() ^
                                                             row->Width() ^ row->Height());
      break;
    }
    case TclHtmlTagClass::TableCell: {
      auto* cell = static_cast<const TclHtmlTableCell*>(tag);
      sum += Walk(cell->Tags()) + static_cast<std::uint32_t>(cell->ColSpan() ^ cell->RowSpan() ^
                                                             cell->Width() ^ cell->Height());
      break;
    }
    case TclHtmlTagClass::Tag:
      break;
  }
  return sum;
}

std::uint64_t WalkParse(const TclHtmlParser& parser) {
  const auto length = static_cast<std::int64_t>(parser.HTML().size());
  std::uint64_t sum = 0;
  for (std::int32_t k = 0; k < parser.Tags().Count(); ++k) {
    sum += WalkTag(parser, k, length);
  }
  sum += Walk(parser.Forms()) + Walk(parser.Links()) + Walk(parser.Images()) +
         Walk(parser.Frames()) + Walk(parser.MetaTags()) + Walk(parser.Tables());
  for (std::int32_t t = 0; t < parser.Tables().Count(); ++t) {
    const TclHtmlTable* table = parser.Tables().Items(t);
    for (std::int32_t r = 0; r < table->Rows().Count(); ++r) {
      sum += Walk(table->Rows().Items(r)->Cells());
    }
  }
  for (std::int32_t l = 0; l < parser.Links().Count(); ++l) {
    sum += parser.Links().Items(l)->LinkText().size();
  }
  sum += parser.Title().size() + parser.Author().size() + parser.Description().size() +
         parser.Keywords().size();
  std::vector<std::u16string> sources;
  parser.Tags().AssignList(sources);
  // AssignList must give exactly one string per tag.
  Check(sources.size() == static_cast<std::size_t>(parser.Tags().Count()));
  const TclHtmlTag* first = parser.Tags().TagByName(u"a");
  // Starting the search for "a" at the first "a" tag must find that same tag. When there is no "a"
  // tag, a search from null must also find none.
  Check(parser.Tags().TagByName(u"a", first) == first);
  // These name lookups only have to run; their results are folded into the sum.
  sum += parser.Forms().FormByName(u"f") != nullptr;
  sum += parser.MetaTags().TagByAttributeName(u"meta", u"name", u"author") != nullptr;
  return sum;
}

// Parses html six times on one parser: under each of the three methods, with closing tags off and
// on. The handlers run during Parse and keep adding to events across all six parses.
void Run(TclHtmlParser& parser, const std::u16string& html, bool compare) {
  std::uint64_t events = 0;
  parser.SetOnParseTag([&](TclHtmlParser*, TclHtmlTag* t) { events += t->Name().size(); });
  parser.SetOnParseAttribute(
      [&](TclHtmlParser*, TclHtmlTag*, TclHtmlAttribute* a) { events += a->Value().size(); });
  parser.SetOnParseTableCellTag(
      [&](TclHtmlParser*, TclHtmlTable*, TclHtmlTableRow*, TclHtmlTableCell* c, TclHtmlTag*) {
        events += static_cast<std::uint64_t>(c->Tags().Count());
      });
  for (TclHtmlParseMethod method : {pmAll, pmTagsOnly, pmTextOnly}) {
    for (bool closing : {false, true}) {
      parser.SetParseMethod(method);
      parser.SetIncludeClosingTags(closing);
      parser.Parse(html);
      // The volatile store uses the walk's result, so the walk cannot be dropped as unused work.
      volatile std::uint64_t sum = WalkParse(parser) + events;
      (void)sum;
      // The parser's description must equal the one ReferenceParser builds for the same method and
      // closing flag.
      if (compare && reference::Describe(html, method, closing) !=
                         reference::DescribeParser(html, method, closing)) {
        Broken();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no mode byte and is skipped.
  if (size == 0) {
    return 0;
  }
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  std::u16string start, end;
  if (mode & 2) {
    if (size < 2) {
      return 0;
    }
    // Each lexem text is 0 to 7 code units long. For example, length bytes 9 and 2 give a 1-unit
    // start and a 2-unit end, which need 6 more bytes.
    std::size_t startLength = data[0] % 8, endLength = data[1] % 8;
    data += 2;
    size -= 2;
    if (size < 2 * (startLength + endLength)) {
      return 0;
    }
    start = Units(data, 2 * startLength);
    end = Units(data + 2 * startLength, 2 * endLength);
    data += 2 * (startLength + endLength);
    size -= 2 * (startLength + endLength);
  }
  const std::u16string html =
      (mode & 1) ? Units(data, size)
                 : FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  if (mode & 2) {
    // The extra-lexem parser runs without the reference comparison; only the standard parser is
    // compared.
    ExtraLexemParser parser(start, end);
    Run(parser, html, false);
  } else {
    TclHtmlParser parser;
    Run(parser, html, true);
  }
  return 0;
}
