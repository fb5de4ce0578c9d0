// Storage of one parse (not installed): tags, attributes, the lists of the
// elements and the few texts that are not plain slices of the parsed HTML
// live in large chunks that are released together, so a parse costs no heap
// allocation per tag and a tag needs no destructor.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "html/HtmlParser.h"

namespace kelvane::html_detail {

class TParseStore {
 public:
  TParseStore() = default;
  TParseStore(const TParseStore&) = delete;
  TParseStore& operator=(const TParseStore&) = delete;
  ~TParseStore() { Reset(); }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = Padding(align);
    if (pad + size > FLeft) {
      NewChunk(size + align);
      pad = Padding(align);
    }
    std::byte* result = FNext + pad;
    FNext = result + size;
    FLeft -= pad + size;
    return result;
  }

  std::u16string_view Copy(std::u16string_view text) {
    if (text.empty()) {
      return {};
    }
    auto* data =
        static_cast<char16_t*>(Allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
    std::memcpy(data, text.data(), text.size() * sizeof(char16_t));
    return {data, text.size()};
  }

  // List buffers have power-of-two capacities; a buffer that a growing list
  // leaves behind serves the next list of that capacity.
  TclHtmlTag** AllocateItems(std::uint32_t capacity) {
    unsigned slot = static_cast<unsigned>(std::countr_zero(capacity));
    if (void* block = FFreeItems[slot]) {
      std::memcpy(&FFreeItems[slot], block, sizeof(void*));
      return static_cast<TclHtmlTag**>(block);
    }
    return static_cast<TclHtmlTag**>(
        Allocate(capacity * sizeof(TclHtmlTag*), alignof(TclHtmlTag*)));
  }
  void ReleaseItems(TclHtmlTag** items, std::uint32_t capacity) noexcept {
    unsigned slot = static_cast<unsigned>(std::countr_zero(capacity));
    std::memcpy(items, &FFreeItems[slot], sizeof(void*));
    FFreeItems[slot] = items;
  }

  // Sizes the first chunk after the text about to be parsed.
  void Expect(std::size_t htmlLength) {
    FChunkSize = std::clamp<std::size_t>(htmlLength / 2, kMinChunk, kMaxChunk);
  }

  void Reset() noexcept {
    if (TSpareChunks* spare = SpareChunks()) {
      for (std::size_t k = 0; k < FChunks.size(); ++k) {
        spare->Keep(std::move(FChunks[k]), FSizes[k]);
      }
    }
    FChunks.clear();
    FSizes.clear();
    FNext = nullptr;
    FLeft = 0;
    FChunkSize = kMinChunk;
    FFreeItems.fill(nullptr);
  }

 private:
  static constexpr std::size_t kMinChunk = 16 * 1024;
  static constexpr std::size_t kMaxChunk = 1024 * 1024;

  // A few full-size chunks that a finished parse leaves to the next one on
  // the same thread (a worker parses page after page), so that the memory
  // is not handed back to the system and faulted in again every time.
  class TSpareChunks {
   public:
    TSpareChunks() = default;
    ~TSpareChunks() { Gone() = true; }
    void Keep(std::unique_ptr<std::byte[]> chunk, std::size_t size) noexcept {
      if (size == kMaxChunk && FCount < kKept) {
        FChunks[FCount++] = std::move(chunk);
      }
    }
    std::unique_ptr<std::byte[]> Take() noexcept {
      return FCount == 0 ? nullptr : std::move(FChunks[--FCount]);
    }

   private:
    static constexpr std::size_t kKept = 16;
    std::array<std::unique_ptr<std::byte[]>, kKept> FChunks;
    std::size_t FCount = 0;
  };
  // Null once the thread's spare chunks are destroyed (a parser that outlives
  // them, at thread or program end, simply frees its chunks).
  static bool& Gone() noexcept {
    thread_local bool gone = false;
    return gone;
  }
  static TSpareChunks* SpareChunks() noexcept {
    if (Gone()) {
      return nullptr;
    }
    thread_local TSpareChunks spare;
    return &spare;
  }

  std::size_t Padding(std::size_t align) const noexcept {
    return (align - (reinterpret_cast<std::uintptr_t>(FNext) & (align - 1))) & (align - 1);
  }

  void NewChunk(std::size_t atLeast) {
    std::size_t size = std::max(atLeast, FChunkSize);
    std::unique_ptr<std::byte[]> chunk;
    if (TSpareChunks* spare = SpareChunks(); spare != nullptr && size == kMaxChunk) {
      chunk = spare->Take();
    }
    if (!chunk) {
      chunk = std::make_unique_for_overwrite<std::byte[]>(size);
    }
    FChunks.push_back(std::move(chunk));
    FSizes.push_back(size);
    FNext = FChunks.back().get();
    FLeft = size;
    FChunkSize = std::min(FChunkSize * 2, kMaxChunk);
  }

  std::vector<std::unique_ptr<std::byte[]>> FChunks;
  std::vector<std::size_t> FSizes;
  std::byte* FNext = nullptr;
  std::size_t FLeft = 0;
  std::size_t FChunkSize = kMinChunk;
  std::array<void*, 32> FFreeItems{};
};

}  // namespace kelvane::html_detail

namespace kelvane {

struct TclHtmlParser::TPendingAttribute {
  std::u16string_view Name;
  std::u16string_view Value;
  std::int32_t Pos;
};

// The attributes of one tag as the splitter finds them, before they are laid
// out side by side in the store; the buffer is reused from tag to tag.
class TclHtmlParser::TPendingAttributes {
 public:
  void Clear() noexcept { FCount = 0; }
  void Add(std::u16string_view name, std::u16string_view value, std::int32_t pos) {
    if (FCount == FCapacity) {
      Grow();
    }
    FItems[FCount++] = {name, value, pos};
  }
  std::size_t Count() const noexcept { return FCount; }
  const TPendingAttribute* begin() const noexcept { return FItems.get(); }
  const TPendingAttribute* end() const noexcept { return FItems.get() + FCount; }

 private:
  void Grow() {
    std::size_t capacity = FCapacity == 0 ? 16 : FCapacity * 2;
    auto items = std::make_unique<TPendingAttribute[]>(capacity);
    std::copy(FItems.get(), FItems.get() + FCount, items.get());
    FItems = std::move(items);
    FCapacity = capacity;
  }

  std::unique_ptr<TPendingAttribute[]> FItems;
  std::size_t FCount = 0;
  std::size_t FCapacity = 0;
};

}  // namespace kelvane
