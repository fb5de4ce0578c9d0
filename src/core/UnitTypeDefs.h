// The records that workers hand to the window, and the window messages that
// carry them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/Messaging.h"
#include "support/Threads.h"

namespace kelvane {

// Message numbers (WM_USER is 1024).
inline constexpr std::uint32_t UM_THREADOVER = 1025;       // page scraper -> window
inline constexpr std::uint32_t UM_GETSINGLEDETAIL = 1028;  // detail fetcher -> window
inline constexpr std::uint32_t UM_RECEIVEMESSAGE = 2024;   // catalogue worker -> window

// Progress codes of UM_THREADOVER, carried in WParam.
inline constexpr std::intptr_t ThreadOverPage = 0;     // one result page read; payload: page
inline constexpr std::intptr_t ThreadOverDone = 1;     // ended normally
inline constexpr std::intptr_t ThreadOverCount = 2;    // count known; LParam: count or 100
inline constexpr std::intptr_t ThreadOverError = 3;    // ended by an error
inline constexpr std::intptr_t ThreadOverNothing = 4;  // the site found nothing

// One result of a power search, or a request for a detail fetch.
class TSearchObj {
 public:
  std::u16string KeyWords;
  std::u16string Caption;
  std::u16string SearchUrl;
  std::u16string Referer;
  std::u16string Size;
  std::u16string eMuleAddr;
  std::int32_t SourceIndex = 0;
  std::int32_t SourcePage = 0;
  std::u16string DeatilsControlName;
  HWND Handle = 0;
};

// The records of one result page, in the order they were read. The list only
// refers to them; ResultList owns them.
using TSearchObjList = TThreadList<TSearchObj*>;

// Payload of UM_THREADOVER code 0 and of UM_GETSINGLEDETAIL.
struct TThreadMessageData {
  std::string ResultData;                         // detail status: "", "E" or "L" (code page 936)
  std::unique_ptr<TSearchObj> ResultObject;       // the request record of a detail answer
  std::unique_ptr<TSearchObjList> ResultObjects;  // the page list of a page message
};

}  // namespace kelvane
