/*
 * Builds, character by character, an independent model of what a parse should produce, then prints
 * it as text for comparison with the real parser. Reference::Run walks the HTML, uses Check to
 * track the comment lexems, and hands each finished tag to AddTag or AddTextTag. Process files the
 * tag in the form, link, table and page lists and records events. ParseAttributes splits the
 * attribute text. These share the open_ stack, the tableStack_ stack and the current link_, so a
 * tag's filing depends on the tags before it. DescribeParser prints the real TclHtmlParser's
 * result and handler events in the same format, so two strings can be compared.
 */
#include "ReferenceParser.h"

#include <functional>
#include <unordered_map>

#include "support/CodePage.h"

namespace kelvane::reference {
namespace {

// The order must match both KindName's names and the kinds array in DescribeParser, which is
// indexed by ClassKind's value.
enum class Kind { Tag, Form, Link, Frame, Image, MetaTag, Table, TableRow, TableCell };

const char* KindName(Kind kind) {
  static const char* names[] = {"Tag",     "Form",  "Link",     "Frame",    "Image",
                                "MetaTag", "Table", "TableRow", "TableCell"};
  return names[static_cast<int>(kind)];
}

// Folds ASCII letters only; for example, 'D' (68) becomes 'd' (100). Every other character,
// including non-ASCII letters, is unchanged.
char16_t Fold(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

// Case-insensitive equality under Fold. Strings of different lengths are never equal, so "td "
// does not match "td".
bool Same(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (Fold(a[k]) != Fold(b[k]))
      return false;
  }
  return true;
}

enum CK { Blank, Quote, Equals, Other };
// Only tab, LF, CR and space are blanks. Other control characters count as Other, so they stay
// part of a tag name.
CK KindOfChar(char16_t c) {
  if (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ')
    return Blank;
  if (c == u'"' || c == u'\'')
    return Quote;
  if (c == u'=')
    return Equals;
  return Other;
}

// Strips every character up to 32 at both ends, including control characters. That is how
// "<\x01br>" is still found as "br".
std::u16string Trim(const std::u16string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] <= 32)
    ++b;
  while (e > b && text[e - 1] <= 32)
    --e;
  return text.substr(b, e - b);
}

struct Attr {
  std::u16string name, value;
  // The 1-based position of the value's first character, or 0 for an attribute without a value.
  std::int32_t pos;
};

struct Tag {
  Kind kind;
  std::u16string name, source;
  // An index into tags_, or -1 when the tag is not inside an open element.
  int owner;
  bool text = false, closing = false;
  std::int32_t pos = 0;
  std::vector<Attr> attrs;
  std::vector<int> list;  // controls, link tags, rows, cells or cell tags
};

// Keeps a reference to the HTML, so the text must outlive the object; Describe uses it only within
// one expression.
class Reference {
 public:
  Reference(const std::u16string& html, TclHtmlParseMethod method, bool closing)
      : html_(html), method_(method), closing_(closing) {}

  std::string Run();

 private:
  // The comment lexems, with the counters of the rules.
  std::u16string lexem_ = u"<!--", endLexem_ = u"-->";
  // The 1-based position of the next expected lexem character. A counter past the lexem's length
  // means the lexem has just completed.
  std::size_t counter_ = 1, endCounter_ = 1;
  // On a mismatch, the counter resets to 1 without testing the key again as a first character.
  // After a completion, the next key always resets it, so each completion is reported once.
  static void Advance(char16_t key, const std::u16string& lexem, std::size_t& counter) {
    if (counter <= lexem.size() && lexem[counter - 1] == key) {
      ++counter;
    } else {
      counter = 1;
    }
  }
  // Advances both counters on every character. The end lexem is tested first, so "<!-->" completes
  // "-->" at its ">" using the start's dashes. It returns 2 for an end, 1 for a start and 0
  // otherwise.
  int Check(char16_t key) {
    Advance(key, lexem_, counter_);
    Advance(key, endLexem_, endCounter_);
    if (endCounter_ > endLexem_.size())
      return 2;
    if (counter_ > lexem_.size())
      return 1;
    return 0;
  }

  bool WantTags() const { return method_ != pmTextOnly; }
  // Tags-only parsing still collects text while a link is open, which is how "<a href=u>x</a>"
  // keeps "x".
  bool WantText() const { return method_ != pmTagsOnly || link_ >= 0; }
  int Top() const { return open_.empty() ? -1 : open_.back(); }

  // The kind comes from a case-insensitive name match. Names not listed, including closing and
  // text tags, stay Kind::Tag.
  int CreateTag(const std::u16string& name, const std::u16string& source, int owner,
                std::int32_t pos) {
    Kind kind = Kind::Tag;
    if (Same(name, u"form"))
      kind = Kind::Form;
    else if (Same(name, u"a"))
      kind = Kind::Link;
    else if (Same(name, u"frame") || Same(name, u"iframe"))
      kind = Kind::Frame;
    else if (Same(name, u"img"))
      kind = Kind::Image;
    else if (Same(name, u"table"))
      kind = Kind::Table;
    else if (Same(name, u"tr"))
      kind = Kind::TableRow;
    else if (Same(name, u"td") || Same(name, u"th"))
      kind = Kind::TableCell;
    else if (Same(name, u"meta"))
      kind = Kind::MetaTag;
    Tag tag;
    tag.kind = kind;
    tag.name = name;
    tag.source = source;
    tag.owner = owner;
    tags_.push_back(std::move(tag));
    tags_.back().pos = pos;
    return static_cast<int>(tags_.size()) - 1;
  }

  // Finds the last cell of the last row of the innermost open table, filling table and row along
  // the way. It returns -1 at the first missing level, and row may then be left unset.
  int CurrentCell(int& table, int& row) const {
    if (tableStack_.empty())
      return -1;
    table = tableStack_.back();
    if (tags_[table].list.empty())
      return -1;
    row = tags_[table].list.back();
    if (tags_[row].list.empty())
      return -1;
    return tags_[row].list.back();
  }

  // Formats an event as "name(a,b,)" with a trailing comma, the same shape DescribeParser writes.
  void Event(const std::string& name, std::initializer_list<int> args) {
    std::string e = name + "(";
    for (int a : args)
      e += std::to_string(a) + ",";
    events_.push_back(e + ")");
  }

  // Empty tag text counts as non-closing. The name is the leading run of Other characters,
  // trimmed, so "img src=x" is checked as "img".
  bool IsNonClosing(const std::u16string& tagText) const {
    if (tagText.empty())
      return true;
    std::size_t k = 0;
    while (k < tagText.size() && KindOfChar(tagText[k]) == Other)
      ++k;
    std::u16string name = Trim(tagText.substr(0, k));
    for (const char16_t* listed : {u"br", u"input", u"select", u"textarea", u"frame", u"iframe",
                                   u"img", u"!doctype", u"link"}) {
      if (Same(name, listed))
        return true;
    }
    return false;
  }

  int AddTag(const std::u16string& tagText, int owner, std::int32_t endPos, std::int32_t namePos);
  void AddTextTag(const std::u16string& text, int owner, std::int32_t pos);
  void Process(int t, const std::u16string& text, std::int32_t pos);
  void ParseAttributes(int t, const std::u16string& text, std::int32_t pos);
  void CloseTag(const std::u16string& name, int owner, std::int32_t pos) {
    int t = CreateTag(name, u"", owner, pos);
    tags_[t].closing = true;
  }
  std::string Describe() const;

  const std::u16string& html_;
  TclHtmlParseMethod method_;
  bool closing_;
  std::vector<Tag> tags_;
  std::vector<int> open_, tableStack_;
  int link_ = -1;
  std::vector<int> forms_, links_, images_, frames_, metas_, tables_;
  std::u16string title_, author_, description_, keywords_;
  std::vector<std::string> events_;
};

// Returns -1 for empty tag text, as in "<>", and makes no tag. The name is the leading run of
// Other characters; everything after it is attribute text.
int Reference::AddTag(const std::u16string& tagText, int owner, std::int32_t endPos,
                      std::int32_t namePos) {
  if (tagText.empty())
    return -1;
  std::size_t k = 0;
  while (k < tagText.size() && KindOfChar(tagText[k]) == Other)
    ++k;
  std::u16string source;
  // The source drops CR, LF and tab but keeps spaces, so "table\r\n  border=0" becomes "table
  // border=0".
  for (char16_t c : tagText) {
    if (c != u'\r' && c != u'\n' && c != u'\t')
      source += c;
  }
  // The tag sits one past its ">" (or lexem end). Links record every tag made while they are open.
  int t = CreateTag(tagText.substr(0, k), source, owner, endPos + 1);
  if (link_ >= 0)
    tags_[link_].list.push_back(t);
  // Attribute positions count from the first character after the name. namePos is the position of
  // the name's first character.
  Process(t, tagText.substr(k), namePos + static_cast<std::int32_t>(k));
  return t;
}

// A text piece has an empty name and its text as source. It joins the open link and the current
// cell. Its events are "tag", then "celltag".
void Reference::AddTextTag(const std::u16string& text, int owner, std::int32_t pos) {
  int t = CreateTag(u"", text, owner, pos);
  tags_[t].kind = Kind::Tag;
  if (link_ >= 0)
    tags_[link_].list.push_back(t);
  int table = -1, row = -1;
  int cell = CurrentCell(table, row);
  if (cell >= 0)
    tags_[cell].list.push_back(t);
  tags_[t].text = true;
  Event("tag", {t});
  if (cell >= 0)
    Event("celltag", {table, row, cell, t});
}

void Reference::Process(int t, const std::u16string& text, std::int32_t pos) {
  Kind kind = tags_[t].kind;
  // Rows and cells are not contents of a cell, so only other tags join the current cell, before
  // the cell lists change.
  bool content = kind != Kind::TableRow && kind != Kind::TableCell;
  int table = -1, row = -1, cell = -1;
  if (content) {
    cell = CurrentCell(table, row);
    if (cell >= 0)
      tags_[cell].list.push_back(t);
  }
  switch (kind) {
    case Kind::Form:
      forms_.push_back(t);
      break;
    case Kind::Link:
      links_.push_back(t);
      link_ = t;
      break;
    case Kind::Frame:
      frames_.push_back(t);
      break;
    case Kind::Image:
      images_.push_back(t);
      break;
    case Kind::MetaTag:
      metas_.push_back(t);
      break;
    case Kind::Table:
      tables_.push_back(t);
      tableStack_.push_back(t);
      break;
    case Kind::TableRow:
      if (!tableStack_.empty())
        tags_[tableStack_.back()].list.push_back(t);
      break;
    case Kind::TableCell:
      // A cell joins the last row of the innermost table. A cell with no row before it lands in no
      // row.
      if (!tableStack_.empty() && !tags_[tableStack_.back()].list.empty()) {
        tags_[tags_[tableStack_.back()].list.back()].list.push_back(t);
      }
      break;
    case Kind::Tag:
      break;
  }
  // Attribute events therefore come before the tag's own "tag" event.
  ParseAttributes(t, text, pos);
  Event("tag", {t});
  const std::u16string& name = tags_[t].name;
  if (Same(name, u"input") || Same(name, u"select") || Same(name, u"textarea")) {
    // Walks the owner chain to the nearest enclosing form. A control outside any form is filed
    // nowhere.
    for (int o = tags_[t].owner; o >= 0; o = tags_[o].owner) {
      if (tags_[o].kind == Kind::Form) {
        tags_[o].list.push_back(t);
        Event("control", {o, t});
        break;
      }
    }
  }
  // Kind events follow "tag" and "control". "celltag" always comes last.
  switch (kind) {
    case Kind::Form:
      Event("form", {t});
      break;
    case Kind::Link:
      Event("link", {t});
      break;
    case Kind::Frame:
      Event("frame", {t});
      break;
    case Kind::Image:
      Event("image", {t});
      break;
    case Kind::MetaTag:
      Event("meta", {t});
      break;
    case Kind::Table:
      Event("table", {t});
      break;
    case Kind::TableRow:
      if (!tableStack_.empty())
        Event("row", {tableStack_.back(), t});
      break;
    case Kind::TableCell:
      if (!tableStack_.empty() && !tags_[tableStack_.back()].list.empty()) {
        Event("cell", {tableStack_.back(), tags_[tableStack_.back()].list.back(), t});
      }
      break;
    case Kind::Tag:
      break;
  }
  if (cell >= 0)
    Event("celltag", {table, row, cell, t});
}

// A state machine over the text after the name. For "<table\tborder=0>", the text is "\tborder=0"
// with pos 7; "0" at offset 8 gives border=0 at 15, the value's own position. A doctype gets no
// attributes.
void Reference::ParseAttributes(int t, const std::u16string& text, std::int32_t pos) {
  if (Same(tags_[t].name, u"!DOCTYPE") || text.empty())
    return;
  std::u16string name, value;
  char16_t quote = 0;
  std::size_t valueStart = 0;
  bool nameStarted = false, valueStarted = false, afterEquals = false, inQuotes = false,
       pendingSpace = false;
  auto appendChar = [](char16_t c, std::u16string& piece, bool& started) {
    if (started) {
      piece += c;
    } else {
      piece = std::u16string(1, c);
      started = true;
    }
  };
  auto add = [&](const std::u16string& n, const std::u16string& v, std::int32_t p) {
    tags_[t].attrs.push_back({n, v, p});
    Event("attribute", {t, static_cast<int>(tags_[t].attrs.size()) - 1});
  };
  auto addValue = [&] { add(name, value, pos + static_cast<std::int32_t>(valueStart)); };
  auto clear4 = [&] { nameStarted = afterEquals = valueStarted = inQuotes = false; };
  for (std::size_t k = 0; k < text.size(); ++k) {
    char16_t c = text[k];
    switch (KindOfChar(c)) {
      case Other:
        // A blank after a name, followed by another name, ends the first name without a value. "c
        // d" gives c and d, both at 0.
        if (pendingSpace) {
          add(name, u"", 0);
          clear4();
          appendChar(c, name, nameStarted);
        } else if (afterEquals) {
          if (!valueStarted)
            valueStart = k;
          appendChar(c, value, valueStarted);
        } else if (valueStarted) {
          addValue();
          clear4();
          appendChar(c, name, nameStarted);
        } else {
          appendChar(c, name, nameStarted);
        }
        pendingSpace = false;
        break;
      case Quote:
        // A closing quote with nothing inside gives an empty value at 0. Otherwise valueStarted
        // stays set, so the next blank or name adds the value.
        if (afterEquals && inQuotes && c == quote) {
          if (!valueStarted)
            add(name, u"", 0);
          inQuotes = false;
          afterEquals = false;
        } else if (afterEquals && inQuotes) {
          if (!valueStarted)
            valueStart = k;
          appendChar(c, value, valueStarted);
        } else if (afterEquals) {
          quote = c;
          inQuotes = true;
        } else {
          // A quote outside a value drops the name collected so far without adding it.
          clear4();
        }
        pendingSpace = false;
        break;
      case Equals:
        if (inQuotes) {
          if (!valueStarted)
            valueStart = k;
          appendChar(c, value, valueStarted);
        } else if (valueStarted) {
          appendChar(c, value, valueStarted);
        } else {
          // An "=" after a blank clears pendingSpace, so "a = b" still pairs a with b. An "=" with
          // no name before it starts no value.
          afterEquals = nameStarted;
          nameStarted = false;
          valueStarted = false;
        }
        pendingSpace = false;
        break;
      case Blank:
        if (inQuotes) {
          if (!valueStarted)
            valueStart = k;
          appendChar(c, value, valueStarted);
        } else if (valueStarted) {
          addValue();
          clear4();
        } else if (nameStarted) {
          pendingSpace = true;
        }
        break;
    }
  }
  // Text ending mid-value or mid-name still adds that attribute.
  if (valueStarted) {
    addValue();
  } else if (nameStarted) {
    add(name, u"", 0);
  }
}

// i is 1-based, so positions match the parser's. Characters are folded only for lexem checks.
std::string Reference::Run() {
  if (html_.empty())
    return Describe();
  bool inTag = false, closing = false, inLexem = false;
  std::u16string tagText, text;
  std::int32_t tagStart = 1;
  const auto n = static_cast<std::int32_t>(html_.size());
  for (std::int32_t i = 1; i <= n; ++i) {
    char16_t c = html_[i - 1];
    int r = Check(Fold(c));
    // On a start lexem, the tag text so far plus this character becomes a tag. After "<" it is
    // "!--". In "<<!--", the second "<" reset the counter, so no lexem starts there.
    if (r == 1 && !inLexem) {
      tagText += c;
      inLexem = true;
      AddTag(tagText, Top(), i, tagStart + 1);
      inTag = false;
      closing = false;
    }
    // Every end lexem, even outside a comment, gives a closing tag when closing tags are kept. It
    // is named by the last tag text, owned by the owner of the innermost open element, and placed
    // 2 after the lexem's first character.
    if (r == 2) {
      inLexem = false;
      if (closing_)
        CloseTag(tagText, Top() >= 0 ? tags_[Top()].owner : -1, i - 3 + 1);
    }
    // Inside a comment nothing is collected. The end lexem's last character falls through, which
    // is why a non-ASCII end lexem becomes text.
    if (inLexem)
      continue;
    if (c == u'/') {
      // A "/" right after "<" marks a closing tag. A "/" just before ">" is dropped. Any other "/"
      // stays in the tag text.
      if (inTag) {
        if (i > 1 && html_[i - 2] == u'<') {
          closing = true;
        } else if (i < n && html_[i] != u'>') {
          tagText += u'/';
        }
      } else if (WantText()) {
        text += u'/';
      }
    } else if (c == u'<') {
      if (!inTag) {
        tagText.clear();
        tagStart = i;
        inTag = true;
        // Text is flushed only at a following "<". Its position is the "<" minus its length, so
        // trailing text without a later tag is lost.
        if (WantText() && !text.empty()) {
          AddTextTag(text, Top(), i - static_cast<std::int32_t>(text.size()));
          text.clear();
        }
      }
    } else if (c == u'>') {
      if (inTag) {
        if (closing) {
          int owner = -1;
          // Only a matching innermost element is popped; a mismatched closing tag leaves the stack
          // unchanged. Its owner is still the innermost element's owner.
          if (!open_.empty()) {
            int top = open_.back();
            owner = tags_[top].owner;
            if (Same(tags_[top].name, tagText)) {
              open_.pop_back();
              if (!tableStack_.empty() && Same(tagText, u"table"))
                tableStack_.pop_back();
            }
          }
          // Any "</a>" ends the current link, even when it closed nothing.
          if (Same(tagText, u"a"))
            link_ = -1;
          // Placed at the "<": in "<DIV>x</div>", ">" at 12 minus 3 minus 2 gives 7.
          if (closing_)
            CloseTag(tagText, owner, i - static_cast<std::int32_t>(tagText.size()) - 2);
        } else if (WantTags()) {
          // Self-closing and listed names are made without being opened, so they own nothing. A
          // self-closing "a" ends its link at once.
          if (html_[i - 2] == u'/' || IsNonClosing(tagText)) {
            int t = AddTag(tagText, Top(), i, tagStart + 1);
            if (t >= 0 && Same(tags_[t].name, u"a"))
              link_ = -1;
          } else {
            int t = AddTag(tagText, Top(), i, tagStart + 1);
            if (t >= 0)
              open_.push_back(t);
          }
        }
        // Runs for every ">" inside a tag, even in text-only mode where the tag was not made.
        inTag = false;
        closing = false;
        tagText.clear();
        tagStart = i;
      }
    } else if (inTag) {
      tagText += c;
    } else if (WantText()) {
      text += c;
    }
  }
  // Page facts.
  for (std::size_t t = 0; t < tags_.size(); ++t) {
    // Only the first title tag counts. The title is set only if the very next tag is a text piece.
    if (Same(tags_[t].name, u"title")) {
      if (t + 1 < tags_.size() && tags_[t + 1].text)
        title_ = tags_[t + 1].source;
      break;
    }
  }
  // Looks only at each meta's first "name" attribute. If that matches, the first "content" value
  // is returned, or "" if there is none; if not, the next meta is tried.
  auto meta = [this](const char16_t* which) -> std::u16string {
    for (int m : metas_) {
      if (!Same(tags_[m].name, u"meta"))
        continue;
      for (const Attr& a : tags_[m].attrs) {
        if (Same(a.name, u"name")) {
          if (Same(a.value, which)) {
            for (const Attr& c : tags_[m].attrs) {
              if (Same(c.name, u"content"))
                return c.value;
            }
            return u"";
          }
          break;
        }
      }
    }
    return u"";
  };
  author_ = meta(u"author");
  description_ = meta(u"description");
  keywords_ = meta(u"keywords");
  return Describe();
}

// Always writes a trailing comma: {1,2} gives "[1,2,]" and an empty list gives "[]".
std::string Ints(const std::vector<int>& values) {
  std::string out = "[";
  for (int v : values)
    out += std::to_string(v) + ",";
  return out + "]";
}

std::string Reference::Describe() const {
  std::string out;
  for (std::size_t t = 0; t < tags_.size(); ++t) {
    const Tag& tag = tags_[t];
    out += std::to_string(t) +
           (tag.text      ? " text "
            : tag.closing ? " closing "
                          : " element ") +
           KindName(tag.kind) + " name=" + ToUtf8(tag.name) + " source=" + ToUtf8(tag.source) +
           " owner=" + std::to_string(tag.owner) + " pos=" + std::to_string(tag.pos) + " attrs=";
    for (const Attr& a : tag.attrs) {
      out += "[" + ToUtf8(a.name) + "|" + ToUtf8(a.value) + "|" + std::to_string(a.pos) + "]";
    }
    // Lists are printed only for kinds that keep one, and never for closing tags.
    if (!tag.closing &&
        (tag.kind == Kind::Form || tag.kind == Kind::Link || tag.kind == Kind::Table ||
         tag.kind == Kind::TableRow || tag.kind == Kind::TableCell)) {
      out += " list=" + Ints(tag.list);
    }
    out += "\n";
  }
  out += "forms=" + Ints(forms_) + " links=" + Ints(links_) + " images=" + Ints(images_) +
         " frames=" + Ints(frames_) + " metas=" + Ints(metas_) + " tables=" + Ints(tables_) + "\n";
  out += "title=" + ToUtf8(title_) + " author=" + ToUtf8(author_) +
         " description=" + ToUtf8(description_) + " keywords=" + ToUtf8(keywords_) + "\n";
  for (const std::string& e : events_)
    out += e + " ";
  return out + "\n";
}

}  // namespace

std::string Describe(const std::u16string& html, TclHtmlParseMethod method, bool closing) {
  return Reference(html, method, closing).Run();
}

// Writes the real parser's result in Describe's format, so the two strings can be compared.
std::string DescribeParser(const std::u16string& html, TclHtmlParseMethod method, bool closing) {
  TclHtmlParser parser;
  parser.SetParseMethod(method);
  parser.SetIncludeClosingTags(closing);
  std::vector<std::string> events;
  // Caches each tag's index in Tags, so repeated ids cost one look-up.
  std::unordered_map<const TclHtmlTag*, int> index;
  // Tags are numbered as they are made, which is their order in Tags.
  auto id = [&](const TclHtmlTag* tag) {
    if (tag == nullptr)
      return -1;
    auto found = index.find(tag);
    if (found != index.end())
      return found->second;
    // Events come as tags are made, so a new tag is mostly the last one.
    int k = parser.Tags().Last() == tag ? parser.Tags().Count() - 1 : parser.Tags().IndexOf(tag);
    index.emplace(tag, k);
    return k;
  };
  auto event = [&](const std::string& name, std::initializer_list<const TclHtmlTag*> args) {
    std::string e = name + "(";
    for (const TclHtmlTag* a : args)
      e += std::to_string(id(a)) + ",";
    events.push_back(e + ")");
  };
  parser.SetOnParseTag([&](TclHtmlParser*, TclHtmlTag* t) { event("tag", {t}); });
  // Finds the attribute's index by scanning the tag's attributes for the pointer, then writes it
  // in the reference's "attribute(t,k,)" form.
  parser.SetOnParseAttribute([&](TclHtmlParser*, TclHtmlTag* t, TclHtmlAttribute* a) {
    int k = 0;
    while (t->Attributes(k) != a)
      ++k;
    events.push_back("attribute(" + std::to_string(id(t)) + "," + std::to_string(k) + ",)");
  });
  parser.SetOnParseForm([&](TclHtmlParser*, TclHtmlForm* f) { event("form", {f}); });
  parser.SetOnParseLink([&](TclHtmlParser*, TclHtmlLink* l) { event("link", {l}); });
  parser.SetOnParseFrame([&](TclHtmlParser*, TclHtmlFrame* f) { event("frame", {f}); });
  parser.SetOnParseImage([&](TclHtmlParser*, TclHtmlImage* i) { event("image", {i}); });
  parser.SetOnParseMetaTag([&](TclHtmlParser*, TclHtmlMetaTag* m) { event("meta", {m}); });
  parser.SetOnParseFormControl([&](TclHtmlParser*, TclHtmlForm* f, TclHtmlTag* c) {
    event("control", {f, c});
  });
  parser.SetOnParseTable([&](TclHtmlParser*, TclHtmlTable* t) { event("table", {t}); });
  parser.SetOnParseTableRow([&](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r) {
    event("row", {t, r});
  });
  parser.SetOnParseTableCell(
      [&](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r, TclHtmlTableCell* c) {
        event("cell", {t, r, c});
      });
  parser.SetOnParseTableCellTag(
      [&](TclHtmlParser*, TclHtmlTable* t, TclHtmlTableRow* r, TclHtmlTableCell* c, TclHtmlTag* x) {
        event("celltag", {t, r, c, x});
      });
  // The handlers run during Parse, so events records them in the order they fire.
  parser.Parse(html);

  auto ids = [&](const TclHtmlTagList& list) {
    std::vector<int> out;
    for (const TclHtmlTag* tag : list)
      out.push_back(id(tag));
    return Ints(out);
  };
  std::string out;
  for (std::int32_t t = 0; t < parser.Tags().Count(); ++t) {
    const TclHtmlTag* tag = parser.Tags().Items(t);
    const char* kinds[] = {"Tag",     "Form",  "Link",     "Frame",    "Image",
                           "MetaTag", "Table", "TableRow", "TableCell"};
    out += std::to_string(t) +
           (tag->IsText()         ? " text "
            : tag->IsClosingTag() ? " closing "
                                  : " element ") +
           kinds[static_cast<int>(tag->ClassKind())] + " name=" + ToUtf8(tag->Name()) +
           " source=" + ToUtf8(tag->TagSource()) + " owner=" + std::to_string(id(tag->Owner())) +
           " pos=" + std::to_string(tag->InnerTextPos()) + " attrs=";
    for (std::int32_t k = 0; k < tag->AttributeCount(); ++k) {
      const TclHtmlAttribute* a = tag->Attributes(k);
      out += "[" + ToUtf8(a->Name()) + "|" + ToUtf8(a->Value()) + "|" +
             std::to_string(a->InnerTextPos()) + "]";
    }
    // Each dynamic_cast that matches adds a list, mirroring the kinds the reference prints lists
    // for.
    if (!tag->IsClosingTag()) {
      if (auto* f = dynamic_cast<const TclHtmlForm*>(tag))
        out += " list=" + ids(f->Controls());
      if (auto* l = dynamic_cast<const TclHtmlLink*>(tag))
        out += " list=" + ids(l->Tags());
      if (auto* x = dynamic_cast<const TclHtmlTable*>(tag))
        out += " list=" + ids(x->Rows());
      if (auto* r = dynamic_cast<const TclHtmlTableRow*>(tag))
        out += " list=" + ids(r->Cells());
      if (auto* c = dynamic_cast<const TclHtmlTableCell*>(tag))
        out += " list=" + ids(c->Tags());
    }
    out += "\n";
  }
  out += "forms=" + ids(parser.Forms()) + " links=" + ids(parser.Links()) +
         " images=" + ids(parser.Images()) + " frames=" + ids(parser.Frames()) +
         " metas=" + ids(parser.MetaTags()) + " tables=" + ids(parser.Tables()) + "\n";
  out += "title=" + ToUtf8(parser.Title()) + " author=" + ToUtf8(parser.Author()) +
         " description=" + ToUtf8(parser.Description()) + " keywords=" + ToUtf8(parser.Keywords()) +
         "\n";
  for (const std::string& e : events)
    out += e + " ";
  return out + "\n";
}

}  // namespace kelvane::reference
