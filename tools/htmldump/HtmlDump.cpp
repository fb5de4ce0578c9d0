/*
 * Turns one parse of an HTML text into JSON lines. DumpHtml sets up a TclHtmlParser from the
 * options, optionally hooks every parse event into a list, and parses. TDumper then writes a doc
 * header line, one line per entry of Tags(), the collection lines and, when asked, the events
 * line. Every tag reference is written as its index in Tags(), looked up in a map that TDumper
 * fills in its constructor, so the dumper must be made after Parse. Recorded events hold raw
 * pointers, which become indices only when the events line is written.
 */
#include "HtmlDump.h"

#include <functional>
#include <unordered_map>
#include <vector>

#include "JsonLineWriter.h"

namespace kelvane {
namespace {

// The names match the enumerators' spellings, so ParseMethodFromName can map them back. Any value
// outside the three falls to "pmTagsOnly".
const char* MethodName(TclHtmlParseMethod method) {
  switch (method) {
    case pmAll:
      return "pmAll";
    case pmTextOnly:
      return "pmTextOnly";
    case pmTagsOnly:
    default:
      return "pmTagsOnly";
  }
}

// Unlisted values print as "Tag", the same as a plain tag.
const char* ClassName(TclHtmlTagClass kind) {
  switch (kind) {
    case TclHtmlTagClass::Form:
      return "Form";
    case TclHtmlTagClass::Link:
      return "Link";
    case TclHtmlTagClass::Frame:
      return "Frame";
    case TclHtmlTagClass::Image:
      return "Image";
    case TclHtmlTagClass::MetaTag:
      return "MetaTag";
    case TclHtmlTagClass::Table:
      return "Table";
    case TclHtmlTagClass::TableRow:
      return "TableRow";
    case TclHtmlTagClass::TableCell:
      return "TableCell";
    case TclHtmlTagClass::Tag:
    default:
      return "Tag";
  }
}

// One event as fired: its name and its element arguments (Sender omitted).
struct TEvent {
  // Always set from a string literal, so the event holds no copy of its own.
  const char* Name;
  // The element arguments in the handler's order, for example table, row, cell for
  // OnParseTableCell.
  std::vector<const TclHtmlTag*> Tags;
  // Set only for OnParseAttribute, whose single element is the attribute's owner.
  const TclHtmlAttribute* Attribute = nullptr;
};

// Installs one handler per parser event, each appending to events in firing order. events must
// outlive the parse, because every handler refers to it.
void RecordEvents(TclHtmlParser& parser, std::vector<TEvent>& events) {
  // add refers to events and is copied into each handler that uses it.
  auto add = [&events](const char* name, std::vector<const TclHtmlTag*> tags) {
    events.push_back({name, std::move(tags)});
  };
  parser.SetOnParseTag([add](TclHtmlParser*, TclHtmlTag* t) { add("OnParseTag", {t}); });
  // The attribute handler pushes by itself because add has no slot for an attribute.
  parser.SetOnParseAttribute([&events](TclHtmlParser*, TclHtmlTag* t, TclHtmlAttribute* a) {
    events.push_back({"OnParseAttribute", {t}, a});
  });
  parser.SetOnParseForm([add](TclHtmlParser*, TclHtmlForm* f) { add("OnParseForm", {f}); });
  parser.SetOnParseLink([add](TclHtmlParser*, TclHtmlLink* l) { add("OnParseLink", {l}); });
  parser.SetOnParseFrame([add](TclHtmlParser*, TclHtmlFrame* f) { add("OnParseFrame", {f}); });
  parser.SetOnParseImage([add](TclHtmlParser*, TclHtmlImage* i) { add("OnParseImage", {i}); });
  parser.SetOnParseFormControl([add](TclHtmlParser*, TclHtmlForm* f, TclHtmlTag* c) {
    add("OnParseFormControl", {f, c});
  });
  parser.SetOnParseTable([add](TclHtmlParser*, TclHtmlTable* t) { add("OnParseTable", {t}); });
  parser.SetOnParseTableRow([add](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r) {
    add("OnParseTableRow", {t, r});
  });
  parser.SetOnParseTableCell(
      [add](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r, TclHtmlTableCell* c) {
        add("OnParseTableCell", {t, r, c});
      });
  parser.SetOnParseTableCellTag([add](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r,
                                      TclHtmlTableCell* c, TclHtmlTag* x) {
    add("OnParseTableCellTag", {t, r, c, x});
  });
  parser.SetOnParseMetaTag(
      [add](TclHtmlParser*, TclHtmlMetaTag* m) { add("OnParseMetaTag", {m}); });
}

class TDumper {
 public:
  // The map from tag pointer to position is filled once, here. Built before Parse, it would leave
  // every reference null.
  TDumper(const TclHtmlParser& parser, std::string& out) : FParser(parser), FJson(out) {
    const TclHtmlTagList& tags = parser.Tags();
    FIndex.reserve(static_cast<std::size_t>(tags.Count()));
    for (std::int32_t k = 0; k < tags.Count(); ++k) {
      FIndex.emplace(tags.Items(k), k);
    }
  }

  void Header();
  void Tag(std::int32_t index);
  void Collections();
  void Events(const std::vector<TEvent>& events);

 private:
  // A pointer the map does not hold is written as null, so a tag with no owner and a tag outside
  // Tags() come out alike.
  void TagRef(const TclHtmlTag* tag) {
    auto found = FIndex.find(tag);
    if (found == FIndex.end()) {
      FJson.Null();
    } else {
      FJson.Integer(found->second);
    }
  }
  void TagRefs(const TclHtmlTagList& list) {
    FJson.BeginArray();
    for (const TclHtmlTag* tag : list) {
      TagRef(tag);
    }
    FJson.EndArray();
  }
  void Text(std::string_view key, std::u16string_view value) {
    FJson.Key(key);
    FJson.String(value);
  }
  void Number(std::string_view key, std::int64_t value) {
    FJson.Key(key);
    FJson.Integer(value);
  }
  void Props(const TclHtmlTag* tag);
  void Tables();

  const TclHtmlParser& FParser;
  TJsonLineWriter FJson;
  // Position of each entry of Tags(), the only numbering of tags that the output uses.
  std::unordered_map<const TclHtmlTag*, std::int32_t> FIndex;
};

// The first line holds the parse settings and the sizes. Its "tags" value equals the number of tag
// lines that follow.
void TDumper::Header() {
  FJson.BeginObject();
  FJson.Key("line");
  FJson.Ascii("doc");
  FJson.Key("method");
  FJson.Ascii(MethodName(FParser.ParseMethod()));
  FJson.Key("closing");
  FJson.Bool(FParser.IncludeClosingTags());
  Number("length", static_cast<std::int64_t>(FParser.HTML().size()));
  Number("tags", FParser.Tags().Count());
  FJson.EndObject();
  FJson.EndLine();
}

void TDumper::Tag(std::int32_t index) {
  const TclHtmlTag* tag = FParser.Tags().Items(index);
  FJson.BeginObject();
  FJson.Key("line");
  FJson.Ascii("tag");
  Number("i", index);
  FJson.Key("kind");
  // IsText is tested before IsClosingTag, so "text" wins if both hold.
  FJson.Ascii(tag->IsText() ? "text" : tag->IsClosingTag() ? "closing" : "element");
  FJson.Key("class");
  FJson.Ascii(ClassName(tag->ClassKind()));
  Text("name", tag->Name());
  Text("source", tag->TagSource());
  FJson.Key("owner");
  TagRef(tag->Owner());
  Number("pos", tag->InnerTextPos());
  Text("text", tag->Text());
  FJson.Key("attrs");
  FJson.BeginArray();
  for (std::int32_t k = 0; k < tag->AttributeCount(); ++k) {
    const TclHtmlAttribute* attribute = tag->Attributes(k);
    // Each attribute becomes a three-element array: name, value and text position.
    FJson.BeginArray();
    FJson.String(attribute->Name());
    FJson.String(attribute->Value());
    FJson.Integer(attribute->InnerTextPos());
    FJson.EndArray();
  }
  FJson.EndArray();
  // Plain tags get no props object; every other class writes its own getters through Props.
  if (tag->ClassKind() != TclHtmlTagClass::Tag) {
    FJson.Key("props");
    FJson.BeginObject();
    Props(tag);
    FJson.EndObject();
  }
  FJson.EndObject();
  FJson.EndLine();
}

// Rows and cells share the four span and size getters, so one template writes them for both
// through the number callback.
template <class T>
void SpanProps(T* element, const std::function<void(std::string_view, std::int64_t)>& number) {
  number("ColSpan", element->ColSpan());
  number("RowSpan", element->RowSpan());
  number("Width", element->Width());
  number("Height", element->Height());
}

void TDumper::Props(const TclHtmlTag* tag) {
  // Wraps the Number member so that SpanProps can write through a plain callable.
  auto number = [this](std::string_view key, std::int64_t value) { Number(key, value); };
  switch (tag->ClassKind()) {
    case TclHtmlTagClass::Form: {
      auto* form = static_cast<const TclHtmlForm*>(tag);
      Text("FormName", form->FormName());
      Text("Action", form->Action());
      Text("EncType", form->EncType());
      Text("Method", form->Method());
      break;
    }
    case TclHtmlTagClass::Link: {
      auto* link = static_cast<const TclHtmlLink*>(tag);
      Text("Href", link->Href());
      Text("Target", link->Target());
      Text("LinkText", link->LinkText());
      break;
    }
    case TclHtmlTagClass::Frame:
      Text("Src", static_cast<const TclHtmlFrame*>(tag)->Src());
      break;
    case TclHtmlTagClass::Image: {
      auto* image = static_cast<const TclHtmlImage*>(tag);
      Text("Src", image->Src());
      Text("Alt", image->Alt());
      Number("Height", image->Height());
      Number("Width", image->Width());
      break;
    }
    case TclHtmlTagClass::MetaTag: {
      auto* meta = static_cast<const TclHtmlMetaTag*>(tag);
      Text("MetaName", meta->MetaName());
      Text("Content", meta->Content());
      Text("HttpEquiv", meta->HttpEquiv());
      break;
    }
    case TclHtmlTagClass::Table: {
      auto* table = static_cast<const TclHtmlTable*>(tag);
      Number("Border", table->Border());
      Number("CellSpacing", table->CellSpacing());
      Number("CellPadding", table->CellPadding());
      Number("Width", table->Width());
      Number("Height", table->Height());
      break;
    }
    case TclHtmlTagClass::TableRow:
      SpanProps(static_cast<const TclHtmlTableRow*>(tag), number);
      break;
    case TclHtmlTagClass::TableCell:
      SpanProps(static_cast<const TclHtmlTableCell*>(tag), number);
      break;
    case TclHtmlTagClass::Tag:
      break;
  }
}

// Writes seven lines in a fixed order: forms, links, images, frames, metatags, tables and facts.
// Each line except facts holds an items array, and a collection with no entries still gets its
// line with an empty array.
void TDumper::Collections() {
  auto beginLine = [this](const char* name) {
    FJson.BeginObject();
    FJson.Key("line");
    FJson.Ascii(name);
    FJson.Key("items");
    FJson.BeginArray();
  };
  auto endLine = [this] {
    FJson.EndArray();
    FJson.EndObject();
    FJson.EndLine();
  };

  // Each form item gives its own tag index and the indices of its controls.
  beginLine("forms");
  for (std::int32_t k = 0; k < FParser.Forms().Count(); ++k) {
    TclHtmlForm* form = FParser.Forms().Items(k);
    FJson.BeginObject();
    FJson.Key("tag");
    TagRef(form);
    FJson.Key("controls");
    TagRefs(form->Controls());
    FJson.EndObject();
  }
  endLine();

  beginLine("links");
  for (std::int32_t k = 0; k < FParser.Links().Count(); ++k) {
    TclHtmlLink* link = FParser.Links().Items(k);
    FJson.BeginObject();
    FJson.Key("tag");
    TagRef(link);
    FJson.Key("tags");
    TagRefs(link->Tags());
    Text("link_text", link->LinkText());
    FJson.EndObject();
  }
  endLine();

  // Images, frames and meta tags carry nothing beyond their tag, so each line is a bare list of
  // indices.
  for (auto [name, list] :
       {std::pair<const char*, const TclHtmlTagList*>{"images", &FParser.Images()},
        {"frames", &FParser.Frames()},
        {"metatags", &FParser.MetaTags()}}) {
    beginLine(name);
    for (const TclHtmlTag* tag : *list) {
      TagRef(tag);
    }
    endLine();
  }

  beginLine("tables");
  Tables();
  endLine();

  FJson.BeginObject();
  FJson.Key("line");
  FJson.Ascii("facts");
  Text("title", FParser.Title());
  Text("author", FParser.Author());
  Text("description", FParser.Description());
  Text("keywords", FParser.Keywords());
  FJson.EndObject();
  FJson.EndLine();
}

// Tables nest rows and rows nest cells. Each object holds its own tag index, down to the tag
// indices inside each cell.
void TDumper::Tables() {
  for (std::int32_t t = 0; t < FParser.Tables().Count(); ++t) {
    TclHtmlTable* table = FParser.Tables().Items(t);
    FJson.BeginObject();
    FJson.Key("tag");
    TagRef(table);
    FJson.Key("rows");
    FJson.BeginArray();
    for (std::int32_t r = 0; r < table->Rows().Count(); ++r) {
      TclHtmlTableRow* row = table->Rows().Items(r);
      FJson.BeginObject();
      FJson.Key("tag");
      TagRef(row);
      FJson.Key("cells");
      FJson.BeginArray();
      for (std::int32_t c = 0; c < row->Cells().Count(); ++c) {
        TclHtmlTableCell* cell = row->Cells().Items(c);
        FJson.BeginObject();
        FJson.Key("tag");
        TagRef(cell);
        FJson.Key("tags");
        TagRefs(cell->Tags());
        FJson.EndObject();
      }
      FJson.EndArray();
      FJson.EndObject();
    }
    FJson.EndArray();
    FJson.EndObject();
  }
}

// One line holds every recorded event as an array: its name, its element indices and, for an
// attribute event, the attribute's position among its owner's attributes.
void TDumper::Events(const std::vector<TEvent>& events) {
  FJson.BeginObject();
  FJson.Key("line");
  FJson.Ascii("events");
  FJson.Key("items");
  FJson.BeginArray();
  for (const TEvent& event : events) {
    FJson.BeginArray();
    FJson.Ascii(event.Name);
    for (const TclHtmlTag* tag : event.Tags) {
      TagRef(tag);
    }
    if (event.Attribute != nullptr) {
      const TclHtmlTag* owner = event.Tags.front();
      // The scan runs to the end, so a pointer that appears twice reports its last place. -1
      // remains when the attribute is not among the owner's attributes.
      std::int32_t position = -1;
      for (std::int32_t k = 0; k < owner->AttributeCount(); ++k) {
        if (owner->Attributes(k) == event.Attribute) {
          position = k;
        }
      }
      FJson.Integer(position);
    }
    FJson.EndArray();
  }
  FJson.EndArray();
  FJson.EndObject();
  FJson.EndLine();
}

}  // namespace

// The handlers are installed before Parse so that they see its events. AHtml is moved into the
// parser.
std::string DumpHtml(std::u16string AHtml, const THtmlDumpOptions& AOptions) {
  TclHtmlParser parser;
  parser.SetParseMethod(AOptions.Method);
  parser.SetIncludeClosingTags(AOptions.IncludeClosingTags);
  std::vector<TEvent> events;
  if (AOptions.Events) {
    RecordEvents(parser, events);
  }
  parser.Parse(std::move(AHtml));

  std::string out;
  // The dumper is built only now, after Parse, because its index map reads Tags() when it is
  // constructed.
  TDumper dumper(parser, out);
  dumper.Header();
  for (std::int32_t k = 0; k < parser.Tags().Count(); ++k) {
    dumper.Tag(k);
  }
  dumper.Collections();
  if (AOptions.Events) {
    dumper.Events(events);
  }
  return out;
}

// Matches exactly, case included, against the three names that MethodName writes. AMethod is left
// unchanged when no name matches.
bool ParseMethodFromName(const std::string& AName, TclHtmlParseMethod& AMethod) {
  for (TclHtmlParseMethod method : {pmAll, pmTagsOnly, pmTextOnly}) {
    if (AName == MethodName(method)) {
      AMethod = method;
      return true;
    }
  }
  return false;
}

}  // namespace kelvane
