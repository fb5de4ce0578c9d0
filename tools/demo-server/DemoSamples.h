// The made-up resources the demo service and the demo index site answer
// with, read once at start from the samples folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvane::demo {

// One resource of the demo index site.
struct SiteResource {
  int Id = 0;  // 1-based position in the sample list; names its detail page
  std::string Name;
  std::int64_t Size = 0;
  std::string Hash;
};

class DemoSamples {
 public:
  // Reads "catalogue.json" and "site/resources.json" of `folder`; throws
  // std::runtime_error naming the file that cannot be read.
  static DemoSamples Load(const std::filesystem::path& folder);

  // The catalogue answer for the keywords (UTF-8): every sample whose name
  // contains them, blanks of the name ignored, ASCII letters in either case;
  // the first few samples for empty keywords.
  nlohmann::ordered_json CatalogueAnswer(std::string_view keywords) const;

  // The site's resources whose name contains every blank-separated word of
  // the keywords (UTF-8); none for empty keywords.
  std::vector<const SiteResource*> FindOnSite(std::string_view keywords) const;

  const SiteResource* SiteResourceById(int id) const;

 private:
  nlohmann::ordered_json catalogue_ = nlohmann::ordered_json::array();
  std::vector<SiteResource> site_;
};

// The ed2k link of a site resource: blanks of the name become "_".
std::string Ed2kLink(const SiteResource& resource);

// The site's own size text, e.g. "700.5 MB".
std::string SiteSizeText(std::int64_t bytes);

}  // namespace kelvane::demo
