// How many entries match each of the keywords searched lately, kept for a
// while: the search page shows the number of hits above every page of
// results, and counting the hits of a common word costs the catalogue a
// walk over all of them (a hundred thousand for one entry in ten of a
// million), where a page of results costs a few index steps. People page
// through a search and search the same words as others, so most counts
// are asked for again soon.
//
// A count is kept for `age` (the catalogue may change meanwhile: an import
// by another program is not seen here), for at most `capacity` keywords:
// the least recently asked ones leave first. Every member may be called
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kelvane::server {

class CountCache {
 public:
  using Clock = std::chrono::steady_clock;

  CountCache(std::size_t capacity, Clock::duration age);

  // The count kept for `key` (what the keywords mean: see Key), unless it
  // is older than the age.
  std::optional<std::int64_t> Find(const std::string& key, Clock::time_point now = Clock::now());
  void Keep(const std::string& key, std::int64_t count, Clock::time_point now = Clock::now());

  std::size_t Size() const;

  // The key of keywords: their tokens (Keywords.h) in a fixed order, so
  // that keywords that search the same ("Ubuntu desktop", "desktop,
  // ubuntu!") share a count.
  static std::string Key(std::string_view keywords);

 private:
  struct Slot {
    std::int64_t Count = 0;
    Clock::time_point Time;
    std::list<std::string>::iterator Use;  // its place in uses_
  };

  const std::size_t capacity_;
  const Clock::duration age_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Slot> slots_;
  std::list<std::string> uses_;  // the keys, the most recently asked first
};

}  // namespace kelvane::server
