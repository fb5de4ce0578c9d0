/*
 * Loads the demo's sample data from a folder and answers the two kinds of search with it.
 * catalogue.json is kept as a raw JSON array whose items are returned unchanged, and
 * site/resources.json becomes name, size and hash records numbered from 1 in file order. The
 * catalogue search matches the whole keyword text with blanks removed, while the site search needs
 * every blank-separated word. Both searches fold only ASCII letters, so other UTF-8 bytes must
 * match exactly. The free functions format a site resource's link and size for its pages.
 */
#include "DemoSamples.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "wire/CatalogueAnswer.h"

namespace kelvane::demo {
namespace {

// The lucky search answers with this many samples from the top of the list.
constexpr size_t kLuckyCount = 5;

// Parse errors are rethrown as runtime_error carrying the file name, so a failed Load says which
// file was bad.
nlohmann::ordered_json ReadJsonFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  try {
    return nlohmann::ordered_json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

// Bytes of multibyte UTF-8 are never in 'A'..'Z', so they are left unchanged and compared exactly.
char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty part matches any text, because std::search then returns text.begin().
bool ContainsFolded(std::string_view text, std::string_view part) {
  auto same = [](char x, char y) { return FoldAscii(x) == FoldAscii(y); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ')
      out.push_back(c);
  }
  return out;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Any byte up to ' ', tab and newline included, ends a word. UTF-8 bytes are above 0x7F as
    // unsigned, so they never split a character.
    if (static_cast<unsigned char>(c) <= ' ') {
      if (!word.empty())
        words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty())
    words.push_back(std::move(word));
  return words;
}

// A missing or wrongly typed member throws a nlohmann exception, which Load turns into
// runtime_error; Ids follow the order SiteResourceById relies on.
std::vector<SiteResource> ReadSiteResources(const nlohmann::ordered_json& list,
                                            const std::filesystem::path& file) {
  if (!list.is_array()) {
    throw std::runtime_error(file.string() + ": not a JSON array");
  }
  std::vector<SiteResource> resources;
  for (const auto& item : list) {
    SiteResource resource;
    resource.Id = static_cast<int>(resources.size()) + 1;
    resource.Name = item.at("name").get<std::string>();
    resource.Size = item.at("size").get<std::int64_t>();
    resource.Hash = item.at("hash").get<std::string>();
    resources.push_back(std::move(resource));
  }
  return resources;
}

}  // namespace

DemoSamples DemoSamples::Load(const std::filesystem::path& folder) {
  DemoSamples samples;
  const auto catalogueFile = folder / "catalogue.json";
  samples.catalogue_ = ReadJsonFile(catalogueFile);
  if (!samples.catalogue_.is_array()) {
    throw std::runtime_error(catalogueFile.string() + ": not a JSON array");
  }
  const auto siteFile = folder / "site" / "resources.json";
  try {
    // ReadJsonFile already wraps parse errors; this catch covers the at() and get() calls of
    // ReadSiteResources.
    samples.site_ = ReadSiteResources(ReadJsonFile(siteFile), siteFile);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(siteFile.string() + ": " + e.what());
  }
  return samples;
}

nlohmann::ordered_json DemoSamples::CatalogueAnswer(std::string_view keywords) const {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  const std::string wanted = WithoutBlanks(keywords);
  for (const auto& item : catalogue_) {
    // With no keywords, or blanks only, the first kLuckyCount items in file order are returned.
    // The check comes before the push, so it stops at exactly five.
    if (wanted.empty()) {
      if (answer.size() == kLuckyCount)
        break;
      answer.push_back(item);
      continue;
    }
    // An item without the name member reads as empty text and matches no keywords. For example,
    // keywords "a b" become "ab", which matches the name "xA B" seen as "xAB".
    const auto name = item.value(std::string(wire::kNameMember), std::string());
    if (ContainsFolded(WithoutBlanks(name), wanted)) {
      answer.push_back(item);
    }
  }
  return answer;
}

std::vector<const SiteResource*> DemoSamples::FindOnSite(std::string_view keywords) const {
  std::vector<const SiteResource*> found;
  const auto words = Words(keywords);
  if (words.empty())
    return found;
  for (const auto& resource : site_) {
    // Words may appear in any order and overlap: "bar FOO" matches "foo and Bar".
    const bool all = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
      return ContainsFolded(resource.Name, word);
    });
    if (all)
      found.push_back(&resource);
  }
  return found;
}

// id 1 maps to site_[0]; 0, negative ids and ids past the end give nullptr.
const SiteResource* DemoSamples::SiteResourceById(int id) const {
  if (id < 1 || static_cast<size_t>(id) > site_.size())
    return nullptr;
  return &site_[static_cast<size_t>(id) - 1];
}

std::string Ed2kLink(const SiteResource& resource) {
  std::string name = resource.Name;
  // Only the blank character is replaced; every other character goes into the link as it is.
  std::replace(name.begin(), name.end(), ' ', '_');
  return "ed2k://|file|" + name + "|" + std::to_string(resource.Size) + "|" + resource.Hash + "|/";
}

std::string SiteSizeText(std::int64_t bytes) {
  struct Unit {
    std::int64_t size;
    const char* format;
  };
  // Units are tried largest first, and anything under 1024 bytes falls through to "N Bytes".
  static constexpr Unit kUnits[] = {
      {1LL << 30, "%.2f GB"}, {1LL << 20, "%.1f MB"}, {1LL << 10, "%.1f KB"}};
  char text[64];
  for (const auto& unit : kUnits) {
    if (bytes >= unit.size) {
      // For example, 734003200 / 1048576 = 700.0 gives "700.0 MB", and 1536 bytes give "1.5 KB".
      std::snprintf(text, sizeof text, unit.format, static_cast<double>(bytes) / unit.size);
      return text;
    }
  }
  return std::to_string(bytes) + " Bytes";
}

}  // namespace kelvane::demo
