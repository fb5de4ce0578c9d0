/*
 * Gives today's date as the catalogue counts days: the UTC date, written YYYY-MM-DD.
 */
#include "server/Catalogue.h"

#include <ctime>

namespace kelvane::server {

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &utc);
  return day;
}

}  // namespace kelvane::server
