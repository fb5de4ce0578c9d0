// The attribute splitter: one pass with five flags over the text that follows
// a tag's name. Text that forms no attribute is dropped without notice.
#include <algorithm>
#include <new>

#include "html/HtmlParser.h"
#include "html/HtmlStore.h"
#include "html/HtmlText.h"

namespace kelvane {

using html_detail::KindOf;

namespace {

// A name or value being collected: a slice of the attribute text until a
// character is skipped inside it (the quote in `a=x"y"`), then a copy.
class TPiece {
 public:
  explicit TPiece(std::u16string_view text) noexcept : FText(text) {}

  // Appends when started, otherwise starts anew with this character.
  void AppendChar(std::size_t at, bool& started) {
    if (!started) {
      FBegin = at;
      FLength = 1;
      FCopied = false;
      started = true;
      return;
    }
    AppendRun(at, 1);
  }
  // Appends characters to a started piece.
  void AppendRun(std::size_t at, std::size_t count) {
    if (!FCopied && FBegin + FLength == at) {
      FLength += count;
    } else if (count > 0) {
      AppendAfterGap(at, count);
    }
  }
  bool Copied() const noexcept { return FCopied; }

  // Rare: characters that do not follow the piece (a quote was skipped).
  [[gnu::noinline]] void AppendAfterGap(std::size_t at, std::size_t count) {
    if (!FCopied) {
      FCopy.assign(FText.substr(FBegin, FLength));
      FCopied = true;
    }
    FCopy.append(FText.substr(at, count));
  }
  std::u16string_view View() const noexcept {
    return FCopied ? std::u16string_view(FCopy) : FText.substr(FBegin, FLength);
  }

 private:
  std::u16string_view FText;
  std::size_t FBegin = 0;
  std::size_t FLength = 0;
  bool FCopied = false;
  std::u16string FCopy;
};

}  // namespace

void TclHtmlParser::ParseAttributes(TclHtmlTag* ATag, std::u16string_view AText,
                                    std::int32_t APos) {
  if (AText.empty() || SameText(ATag->Name(), u"!DOCTYPE")) {
    return;
  }
  // Names and values are slices of the text, so the text must last.
  AText = Keep(AText);
  FPendingAttributes->Clear();
  TPiece name(AText);
  TPiece value(AText);
  std::size_t valueStart = 0;
  char16_t quote = 0;
  bool nameStarted = false;
  bool valueStarted = false;
  bool afterEquals = false;
  bool inQuotes = false;
  bool pendingSpace = false;

  TPendingAttributes& pending = *FPendingAttributes;
  auto addWithoutValue = [&] {
    pending.Add(name.Copied() ? FStore->Copy(name.View()) : name.View(), {}, 0);
  };
  auto addValue = [&] {
    auto pos = static_cast<std::int32_t>(static_cast<std::int64_t>(APos) +
                                         static_cast<std::int64_t>(valueStart));
    if (!name.Copied() && !value.Copied()) [[likely]] {
      pending.Add(name.View(), value.View(), pos);
    } else {
      AddCopiedAttribute(name.View(), value.View(), pos);
    }
  };
  auto appendValue = [&](std::size_t at) {
    if (!valueStarted) {
      valueStart = at;
    }
    value.AppendChar(at, valueStarted);
  };
  auto dropState = [&] { nameStarted = afterEquals = valueStarted = inQuotes = false; };

  // Runs of characters that all land in the same name or value are taken
  // whole; everything else goes one character at a time.
  const std::size_t size = AText.size();
  for (std::size_t at = 0; at < size;) {
    if (!nameStarted && !valueStarted && !afterEquals && !inQuotes) {
      // Nothing is pending: blanks do nothing, and the usual shape
      // name="value" (followed by a blank, a character or the end) gives the
      // same attribute as the character-wise rules.
      while (at < size && KindOf(AText[at]) == ckBlank) {
        ++at;
      }
      if (at == size) {
        break;
      }
      const std::size_t skipped = QuotedAttribute(AText, at, APos);
      if (skipped != 0) {
        at += skipped;
        continue;
      }
    }
    const char16_t c = AText[at];
    if (inQuotes) {
      // Up to the closing quote every character belongs to the value: blanks,
      // "=" and the other kind of quote included.
      const std::size_t end = html_detail::FindChar(AText, at, quote);
      if (end > at) {
        appendValue(at);
        value.AppendRun(at + 1, end - at - 1);
        at = end;
        continue;
      }
      // The closing quote. A value is added at the next blank, character or
      // the end; an empty one right here.
      if (!valueStarted) {
        addWithoutValue();
      }
      inQuotes = false;
      afterEquals = false;
      pendingSpace = false;
      ++at;
      continue;
    }
    switch (KindOf(c)) {
      case ckOther: {
        const std::size_t end = html_detail::OtherRunEnd(AText, at + 1);
        TPiece* piece = &name;
        if (pendingSpace) {
          addWithoutValue();
          dropState();
          name.AppendChar(at, nameStarted);
        } else if (afterEquals) {
          appendValue(at);
          piece = &value;
        } else if (valueStarted) {
          // The quoted value before ended with its quote.
          addValue();
          dropState();
          name.AppendChar(at, nameStarted);
        } else {
          name.AppendChar(at, nameStarted);
        }
        piece->AppendRun(at + 1, end - at - 1);
        pendingSpace = false;
        at = end;
        continue;
      }
      case ckQuote:
        if (afterEquals) {
          quote = c;
          inQuotes = true;
        } else {
          dropState();
        }
        pendingSpace = false;
        break;
      case ckEquals:
        if (valueStarted) {
          appendValue(at);
        } else {
          afterEquals = nameStarted;
          nameStarted = false;
          valueStarted = false;
        }
        pendingSpace = false;
        break;
      case ckBlank:
        if (valueStarted) {
          addValue();
          dropState();
        } else if (nameStarted) {
          pendingSpace = true;
        }
        break;
    }
    ++at;
  }
  if (valueStarted) {
    addValue();
  } else if (nameStarted) {
    addWithoutValue();
  }
  CreateAttributes(ATag);
}

// `name="value"` or `name='value'` at `at`, closed by a blank, an ordinary
// character or the end: adds the attribute and answers the characters it
// took; 0 when the text there has another shape.
std::size_t TclHtmlParser::QuotedAttribute(std::u16string_view AText, std::size_t at,
                                           std::int32_t APos) {
  if (KindOf(AText[at]) != ckOther) {
    return 0;
  }
  const std::size_t nameEnd = html_detail::OtherRunEnd(AText, at + 1);
  if (nameEnd + 1 >= AText.size() || AText[nameEnd] != u'=' ||
      KindOf(AText[nameEnd + 1]) != ckQuote) {
    return 0;
  }
  const std::size_t valueBegin = nameEnd + 2;
  const std::size_t close = html_detail::FindChar(AText, valueBegin, AText[nameEnd + 1]);
  if (close == AText.size()) {
    return 0;
  }
  if (close + 1 < AText.size()) {
    TclCharKind next = KindOf(AText[close + 1]);
    if (next != ckBlank && next != ckOther) {
      return 0;
    }
  }
  std::u16string_view name = AText.substr(at, nameEnd - at);
  if (close == valueBegin) {
    FPendingAttributes->Add(name, {}, 0);  // an empty quoted value has no position
  } else {
    auto pos = static_cast<std::int64_t>(APos) + static_cast<std::int64_t>(valueBegin);
    FPendingAttributes->Add(name, AText.substr(valueBegin, close - valueBegin),
                         static_cast<std::int32_t>(pos));
  }
  return close + 1 - at;
}

// An attribute keeps its value next to its name (see TclHtmlAttribute), so a
// value that had to be copied takes a copy of its name along.
void TclHtmlParser::AddCopiedAttribute(std::u16string_view AName, std::u16string_view AValue,
                                       std::int32_t APos) {
  auto* data = static_cast<char16_t*>(
      FStore->Allocate((AName.size() + AValue.size()) * sizeof(char16_t), alignof(char16_t)));
  std::copy(AName.begin(), AName.end(), data);
  std::copy(AValue.begin(), AValue.end(), data + AName.size());
  FPendingAttributes->Add({data, AName.size()}, {data + AName.size(), AValue.size()}, APos);
}

// All attributes of a tag sit side by side in the store; each is attached
// and announced in turn, as if made one by one.
void TclHtmlParser::CreateAttributes(TclHtmlTag* ATag) {
  const TPendingAttributes& pending = *FPendingAttributes;
  if (pending.Count() == 0) {
    return;
  }
  auto* attributes = static_cast<TclHtmlAttribute*>(
      FStore->Allocate(pending.Count() * sizeof(TclHtmlAttribute), alignof(TclHtmlAttribute)));
  ATag->FAttributes = attributes;
  for (const TPendingAttribute& made : pending) {
    TclHtmlAttribute* attribute = ::new (&attributes[ATag->FAttributeCount])
        TclHtmlAttribute(made.Name, made.Value, made.Pos, ATag);
    ++ATag->FAttributeCount;
    DoParseAttribute(ATag, attribute);
  }
}

}  // namespace kelvane
