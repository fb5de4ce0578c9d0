#include "html/HtmlParseLoop.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "html/HtmlText.h"

namespace kelvane {

namespace html_detail {

TSpecialCharacters::TSpecialCharacters(const TclTagLexemChecker& checker) {
  // The loop folds a character to ASCII lower case before the checker sees
  // it: a lexem's lower-case letter makes its upper-case one special too,
  // and an upper-case letter in a lexem is never matched.
  FSpecial[u'<'] = FSpecial[u'>'] = true;
  for (const auto* lexems : {&checker.Lexems(), &checker.EndLexems()}) {
    for (const std::u16string& lexem : *lexems) {
      for (char16_t c : lexem) {
        if (c >= 128) {
          FNonAscii = true;
          continue;
        }
        if (c >= u'A' && c <= u'Z') {
          continue;  // no folded character equals it
        }
        FSpecial[c] = true;
        if (c >= u'a' && c <= u'z') {
          FSpecial[c - 32] = true;
        }
      }
    }
  }
  std::size_t count = 0;
  for (char16_t c = 0; c < 128; ++c) {
    if (FSpecial[c]) {
      if (count < std::size(FChars)) {
        FChars[count] = c;
      }
      ++count;
    }
  }
  if (!FNonAscii && count <= std::size(FChars)) {
    FBlockCount = count;
  }
}

}  // namespace html_detail

namespace {

// Positions are 32-bit; a text beyond that range wraps instead of
// overflowing.
std::int32_t Narrow(std::int64_t value) noexcept {
  return static_cast<std::int32_t>(value);
}

}  // namespace

TclHtmlParser::TLoop::TLoop(TclHtmlParser& parser, TclTagLexemChecker& checker)
    : FParser(parser),
      FChecker(checker),
      FHtml(parser.FHTML.data()),
      FSize(parser.FHTML.size()),
      FSpecial(checker),
      FTagText(FHtml),
      FText(FHtml) {}

void TclHtmlParser::TLoop::Collect(std::size_t at, std::size_t count) {
  if (FInTag) {
    if (at == FClosingSlash) {
      ++at;
      --count;
      if (count == 0) {
        return;
      }
    }
    FTagText.Append(at, count);
  } else if (WantText()) {
    FText.Append(at, count);
  }
}

// "</" makes a closing tag; a "/" right before ">" (or at the very end) is
// dropped, which is what lets "<br/>" and "href=/dir/>" close themselves.
void TclHtmlParser::TLoop::OnSlash(std::size_t at) {
  if (!FInTag) {
    Collect(at, 1);
    return;
  }
  if (at > 0 && FHtml[at - 1] == u'<') {
    FClosing = true;
  } else if (at + 1 < FSize && FHtml[at + 1] != u'>') {
    FTagText.Append(at, 1);
  }
}

// Characters between two special ones would each only set the lexem
// counters back and be collected.
void TclHtmlParser::TLoop::Skip(std::size_t at, std::size_t next) {
  FChecker.Restart();
  if (!FInLexem) {
    Collect(at, next - at);
  }
}

void TclHtmlParser::TLoop::Run() {
#if defined(__SSE2__)
  // An empty lexem completes on any character, so no character may be
  // skipped then.
  if (!FChecker.HasEmptyLexem()) {
    switch (FSpecial.BlockCount()) {
      case 2:
        return RunBlocks<2>();
      case 3:
        return RunBlocks<3>();
      case 4:
        return RunBlocks<4>();
      case 5:
        return RunBlocks<5>();
      case 6:
        return RunBlocks<6>();
      case 7:
        return RunBlocks<7>();
      case 8:
        return RunBlocks<8>();
      default:
        break;
    }
  }
#endif
  RunCharacters();
}

void TclHtmlParser::TLoop::RunCharacters() {
  const bool canSkip = !FChecker.HasEmptyLexem();
  std::size_t at = 0;
  while (at < FSize) {
    if (canSkip) {
      std::size_t next = at;
      while (next < FSize && !FSpecial.IsSpecial(FHtml[next])) {
        ++next;
      }
      if (next != at) {
        Skip(at, next);
        at = next;
        if (at == FSize) {
          break;
        }
      }
    }
    Step(at);
    ++at;
  }
}

#if defined(__SSE2__)
// The same walk, finding special characters sixteen at a time: two blocks of
// eight are packed into bytes (a code of 256 or more becomes 255 or 0, which
// no special character of this walk is: they are ASCII and not NUL, or the
// block is searched eight at a time) and compared at once.
template <int N>
void TclHtmlParser::TLoop::RunBlocks() {
  const char16_t* chars = FSpecial.Chars();
  bool packable = true;
  __m128i wanted[N];
  __m128i wantedBytes[N];
  for (int k = 0; k < N; ++k) {
    wanted[k] = _mm_set1_epi16(static_cast<short>(chars[k]));
    wantedBytes[k] = _mm_set1_epi8(static_cast<char>(chars[k]));
    packable = packable && chars[k] != 0;
  }
  std::size_t at = 0;
  while (at < FSize) {
    std::size_t next = at;
    for (;;) {
      if (packable && next + 16 <= FSize) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FHtml + next));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FHtml + next + 8));
        const __m128i bytes = _mm_packus_epi16(low, high);
        __m128i hits = _mm_cmpeq_epi8(bytes, wantedBytes[0]);
        for (int k = 1; k < N; ++k) {
          hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, wantedBytes[k]));
        }
        if (int mask = _mm_movemask_epi8(hits)) {
          next += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
          break;
        }
        next += 16;
        continue;
      }
      if (next + 8 > FSize) {
        while (next < FSize && !FSpecial.IsSpecial(FHtml[next])) {
          ++next;
        }
        break;
      }
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FHtml + next));
      __m128i hits = _mm_cmpeq_epi16(chunk, wanted[0]);
      for (int k = 1; k < N; ++k) {
        hits = _mm_or_si128(hits, _mm_cmpeq_epi16(chunk, wanted[k]));
      }
      if (int mask = _mm_movemask_epi8(hits)) {
        next += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)) / 2);
        break;
      }
      next += 8;
    }
    if (next != at) {
      Skip(at, next);
      at = next;
      if (at == FSize) {
        break;
      }
    }
    Step(at);
    ++at;
  }
}
#endif

void TclHtmlParser::TLoop::Step(std::size_t at) {
  const char16_t c = FHtml[at];
  const TclCheckLexemResult lexem = FChecker.CheckLexems(FoldAscii(c));
  if (lexem != clNone) {
    OnLexem(lexem, at);
  }
  if (FInLexem) {
    return;  // the content of a comment is skipped
  }
  switch (c) {
    case u'/':
      OnSlash(at);
      break;
    case u'<':
      OnOpen(at);
      break;
    case u'>':
      OnClose(at);
      break;
    default:
      Collect(at, 1);
      break;
  }
}

// A comment's start makes its tag at once; every end lexem (inside a comment
// or not) ends the comment and may make a closing tag named by the tag text.
void TclHtmlParser::TLoop::OnLexem(TclCheckLexemResult lexem, std::size_t at) {
  const std::int64_t pos = static_cast<std::int64_t>(at) + 1;
  if (lexem == clEnterTag && !FInLexem) {
    FTagText.Append(at, 1);
    FInLexem = true;
    FParser.AddTag(FTagText.View(), Top(), Narrow(pos), Narrow(FTagStart + 1));
    FInTag = false;
    FClosing = false;
  }
  if (lexem == clLeaveTag) {
    FInLexem = false;
    if (FParser.FIncludeClosingTags) {
      auto endLength = static_cast<std::int64_t>(
          FChecker.EndLexems()[static_cast<std::size_t>(FChecker.CheckedLexem())].size());
      FParser.MakeClosingTag(FTagText.View(), TopOwner(), Narrow(pos - endLength + 1));
    }
  }
}

// With "/" not special, a "/" right after a "<" inside a tag is settled
// here: it marks a closing tag and is not collected.
void TclHtmlParser::TLoop::NoteClosingSlash(std::size_t at) {
  if (at + 1 < FSize && FHtml[at + 1] == u'/' && !FSpecial.SlashIsSpecial()) {
    FClosing = true;
    FClosingSlash = at + 1;
  }
}

void TclHtmlParser::TLoop::OnOpen(std::size_t at) {
  if (FInTag) {
    NoteClosingSlash(at);
    return;  // a "<" inside a tag is dropped
  }
  const std::int64_t pos = static_cast<std::int64_t>(at) + 1;
  FTagText.Clear();
  FTagStart = pos;
  FInTag = true;
  NoteClosingSlash(at);
  if (WantText() && !FText.Empty()) {
    auto length = static_cast<std::int64_t>(FText.Length());
    FParser.AddTextTag(FText.View(), Top(), Narrow(pos - length));
    FText.Clear();
  }
}

void TclHtmlParser::TLoop::OnClose(std::size_t at) {
  if (!FInTag) {
    return;  // a stray ">" (also the end of "-->") is dropped
  }
  const std::int64_t pos = static_cast<std::int64_t>(at) + 1;
  // With "/" not special, a "/" right before the ">" was collected like any
  // character; it is dropped (unless it is the "/" of "</").
  if (at > 0 && FHtml[at - 1] == u'/' && at - 1 != FClosingSlash && !FSpecial.SlashIsSpecial()) {
    FTagText.DropLast();
  }
  std::u16string_view tagText = FTagText.View();
  if (FClosing) {
    CloseElement(tagText, pos);
  } else if (WantTags()) {
    OpenElement(tagText, at, pos);
  }
  FInTag = false;
  FClosing = false;
  FTagText.Clear();
  FTagStart = pos;
}

// Only the innermost open element can be closed: "</x>" pops nothing unless
// the top is an x.
void TclHtmlParser::TLoop::CloseElement(std::u16string_view tagText, std::int64_t pos) {
  TclHtmlTag* owner = nullptr;
  if (TclHtmlTag* top = Top()) {
    owner = top->Owner();
    if (SameText(top->Name(), tagText)) {
      FParser.FOpenTags.pop_back();
      if (FParser.FTableStack && !FParser.FTableStack->IsEmpty() && SameText(tagText, u"table")) {
        FParser.FTableStack->Pop();
        FParser.SettlePlace();
      }
    }
  }
  if (SameText(tagText, u"a")) {
    FParser.FCurrentLink = nullptr;
  }
  if (FParser.FIncludeClosingTags) {
    auto length = static_cast<std::int64_t>(tagText.size());
    FParser.MakeClosingTag(tagText, owner, Narrow(pos - length - 2));
  }
}

void TclHtmlParser::TLoop::OpenElement(std::u16string_view tagText, std::size_t at,
                                       std::int64_t pos) {
  const bool selfClosing = at > 0 && FHtml[at - 1] == u'/';
  if (selfClosing || FParser.IsNonClosingTag(tagText)) {
    TclHtmlTag* tag = FParser.AddTag(tagText, Top(), Narrow(pos), Narrow(FTagStart + 1));
    if (tag != nullptr && SameText(tag->Name(), u"a")) {
      FParser.FCurrentLink = nullptr;
    }
  } else if (TclHtmlTag* tag = FParser.AddTag(tagText, Top(), Narrow(pos), Narrow(FTagStart + 1))) {
    Push(tag);
  }
}

void TclHtmlParser::TLoop::Push(TclHtmlTag* tag) {
  std::vector<TOpenTag>& open = FParser.FOpenTags;
  TclHtmlForm* form = open.empty() ? nullptr : open.back().Form;
  if (tag->ClassKind() == TclHtmlTagClass::Form) {
    form = static_cast<TclHtmlForm*>(tag);
  }
  open.push_back({tag, form});
}

}  // namespace kelvane
