// The per-character parse loop (not installed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/HtmlParser.h"

namespace kelvane {

namespace html_detail {

// Collects characters of the HTML that are mostly consecutive. While they are,
// the collection is only a slice of the HTML; the first gap (a dropped
// character) moves it into a buffer that is kept for reuse.
class TSliceCollector {
 public:
  explicit TSliceCollector(const char16_t* html) noexcept : FHtml(html) {}

  void Clear() noexcept {
    FLength = 0;
    FBuffered = false;
  }
  std::size_t Length() const noexcept { return FBuffered ? FBuffer.size() : FLength; }
  bool Empty() const noexcept { return Length() == 0; }
  std::u16string_view View() const noexcept {
    return FBuffered ? std::u16string_view(FBuffer) : std::u16string_view(FHtml + FBegin, FLength);
  }
  // Drops the last character collected.
  void DropLast() noexcept {
    if (FBuffered) {
      FBuffer.pop_back();
    } else {
      --FLength;
    }
  }
  [[gnu::always_inline]] void Append(std::size_t at, std::size_t count) {
    if (!FBuffered) {
      if (FLength == 0) {
        FBegin = at;
        FLength = count;
        return;
      }
      if (FBegin + FLength == at) {
        FLength += count;
        return;
      }
    }
    AppendAfterGap(at, count);
  }
  // Rare: characters that do not follow the slice (one was dropped).
  [[gnu::noinline]] void AppendAfterGap(std::size_t at, std::size_t count) {
    if (!FBuffered) {
      FBuffer.assign(FHtml + FBegin, FLength);
      FBuffered = true;
    }
    FBuffer.append(FHtml + at, count);
  }

 private:
  const char16_t* FHtml;
  std::size_t FBegin = 0;
  std::size_t FLength = 0;
  bool FBuffered = false;
  std::u16string FBuffer;
};

// Which characters the loop must look at one by one: "<", ">", "/" and
// every character of a lexem. Runs of other characters are handled in one go.
class TSpecialCharacters {
 public:
  explicit TSpecialCharacters(const TclTagLexemChecker& checker);

  bool IsSpecial(char16_t c) const noexcept { return c < 128 ? FSpecial[c] : FNonAscii; }
  // Whether "/" needs a look of its own. When no lexem holds it, the loop
  // settles a "/" at the "<" before it or the ">" after it instead.
  bool SlashIsSpecial() const noexcept { return FSpecial[u'/']; }
  // The special characters when they are few and all ASCII (then a block of
  // characters can be searched for them directly); 0 otherwise.
  std::size_t BlockCount() const noexcept { return FBlockCount; }
  const char16_t* Chars() const noexcept { return FChars; }

 private:
  bool FSpecial[128] = {};
  bool FNonAscii = false;
  char16_t FChars[8] = {};
  std::size_t FBlockCount = 0;
};

}  // namespace html_detail

class TclHtmlParser::TLoop {
 public:
  TLoop(TclHtmlParser& parser, TclTagLexemChecker& checker);
  void Run();

 private:
  template <int N>
  void RunBlocks();
  void RunCharacters();
  [[gnu::always_inline]] inline void Skip(std::size_t at, std::size_t next);
  void Step(std::size_t at);
  void OnLexem(TclCheckLexemResult lexem, std::size_t at);
  [[gnu::always_inline]] inline void Collect(std::size_t at, std::size_t count);
  void OnSlash(std::size_t at);
  void OnOpen(std::size_t at);
  void NoteClosingSlash(std::size_t at);
  void OnClose(std::size_t at);
  void CloseElement(std::u16string_view tagText, std::int64_t pos);
  void OpenElement(std::u16string_view tagText, std::size_t at, std::int64_t pos);
  bool WantTags() const noexcept { return FParser.FParseMethod != pmTextOnly; }
  bool WantText() const noexcept {
    return FParser.FParseMethod != pmTagsOnly || FParser.FCurrentLink != nullptr;
  }
  TclHtmlTag* Top() const noexcept {
    return FParser.FOpenTags.empty() ? nullptr : FParser.FOpenTags.back().Tag;
  }
  TclHtmlTag* TopOwner() const noexcept {
    TclHtmlTag* top = Top();
    return top != nullptr ? top->Owner() : nullptr;
  }
  void Push(TclHtmlTag* tag);

  TclHtmlParser& FParser;
  TclTagLexemChecker& FChecker;
  const char16_t* FHtml;
  std::size_t FSize;
  html_detail::TSpecialCharacters FSpecial;
  html_detail::TSliceCollector FTagText;
  html_detail::TSliceCollector FText;
  std::int64_t FTagStart = 1;
  // The index of a "/" that follows a "<" inside a tag (it marks a closing
  // tag and is not collected); SIZE_MAX when there is none.
  std::size_t FClosingSlash = SIZE_MAX;
  bool FInTag = false;
  bool FClosing = false;
  bool FInLexem = false;
};

}  // namespace kelvane
