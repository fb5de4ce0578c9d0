/*
 * Keeps recent match counts, each stored under a key built from the search's keywords. All of them
 * share one mutex. Each key has two records: a Slot in slots_ that holds the count, its time and
 * an iterator to the key's place in uses_, and the key itself in uses_, most recently asked first.
 * Find and Keep move a key to the front of uses_. Keep drops the key at the back when the cache is
 * full.
 */
#include "server/CountCache.h"

#include <algorithm>
#include <vector>

#include "server/Keywords.h"

namespace kelvane::server {

CountCache::CountCache(std::size_t capacity, Clock::duration age)
    : capacity_(capacity), age_(age) {}

// A count older than the age is treated as absent and dropped on the spot, so an expired key does
// not keep its place. A hit moves the key to the front of uses_.
std::optional<std::int64_t> CountCache::Find(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = slots_.find(key);
  if (found == slots_.end())
    return std::nullopt;
  if (now - found->second.Time >= age_) {
    uses_.erase(found->second.Use);
    slots_.erase(found);
    return std::nullopt;
  }
  uses_.splice(uses_.begin(), uses_, found->second.Use);
  return found->second.Count;
}

void CountCache::Keep(const std::string& key, std::int64_t count, Clock::time_point now) {
  // With no capacity nothing is kept, and every Find misses.
  if (capacity_ == 0)
    return;
  std::lock_guard lock(mutex_);
  auto found = slots_.find(key);
  if (found == slots_.end()) {
    if (slots_.size() >= capacity_) {
      // The map entry is erased first because uses_.back() names its key. After pop_back that
      // reference is gone.
      slots_.erase(uses_.back());
      uses_.pop_back();
    }
    uses_.push_front(key);
    found = slots_.emplace(key, Slot{0, now, uses_.begin()}).first;
  } else {
    uses_.splice(uses_.begin(), uses_, found->second.Use);
  }
  found->second.Count = count;
  found->second.Time = now;
}

std::size_t CountCache::Size() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

// Tokens are sorted, and each one ends in "\n". A prefix token also carries "*". So the same
// tokens in any order give one key, and keywords without a token give the empty key.
std::string CountCache::Key(std::string_view keywords) {
  // Every token must match, in any order.
  std::vector<std::string> tokens;
  for (const KeywordToken& token : KeywordTokens(keywords))
    tokens.push_back(token.Text + (token.Prefix ? "*" : ""));  // a token holds no "*"
  std::sort(tokens.begin(), tokens.end());
  std::string key;
  for (const std::string& token : tokens)
    key += token + "\n";
  return key;
}

}  // namespace kelvane::server
