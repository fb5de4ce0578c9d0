#include "wire/CatalogueAnswer.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "support/CodePage.h"

namespace kelvane {
namespace {

std::u16string MemberText(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return {};
  }
  if (it->is_string()) {
    return FromUtf8(it->get_ref<const std::string&>());
  }
  return FromUtf8(it->dump());
}

}  // namespace

std::optional<std::vector<std::optional<CatalogueItem>>> ReadCatalogueAnswer(
    std::u16string_view json) {
  // The stream reader takes the first complete value and leaves the rest.
  std::istringstream in(ToUtf8(json));
  nlohmann::json value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_array()) {
    return std::nullopt;
  }
  std::vector<std::optional<CatalogueItem>> items;
  items.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_object()) {
      items.emplace_back(std::nullopt);
      continue;
    }
    items.emplace_back(CatalogueItem{MemberText(element, wire::kNameMember),
                                     MemberText(element, wire::kEd2kMember),
                                     MemberText(element, wire::kSizeMember)});
  }
  return items;
}

std::string WriteCatalogueAnswer(const std::vector<CatalogueEntry>& entries) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const CatalogueEntry& entry : entries) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item[std::string(wire::kNameMember)] = entry.Name;
    item[std::string(wire::kEd2kMember)] = entry.Ed2k;
    item[std::string(wire::kSizeMember)] = std::to_string(entry.Size);
    answer.push_back(std::move(item));
  }
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelvane
