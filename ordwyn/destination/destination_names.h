// The folder names of each destination category inside a managed root.
//
// Every destination folder is a direct child of the managed root: a file
// named N of category C goes to <root>/<a name of C>/N and keeps its name.
// `canonical` is the Spanish name the agent creates for a new folder;
// `legacy` are the English names of earlier versions, accepted when such a
// folder already exists. The agent never creates a folder under a legacy
// name, never renames into one and never moves a folder from a legacy name
// to the canonical one. Which name is in use on a disk is decided live by
// destination resolution, not here.
//
// Accented names are stored precomposed (U+00E1, U+00F3) in UTF-8.
#ifndef ORDWYN_DESTINATION_DESTINATION_NAMES_H_
#define ORDWYN_DESTINATION_DESTINATION_NAMES_H_

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordwyn/domain/decision_records.h"

namespace ordwyn {

struct DestinationDirectoryNames {
  DestinationCategory category;
  std::string_view canonical;
  std::span<const std::string_view> legacy;  // possibly empty, in order

  // canonical first, then the legacy names in their order: every name that
  // belongs to the category.
  std::vector<std::string_view> all_names() const;
  // True when `name` is one of all_names(), compared byte for byte.
  bool has_name(std::string_view name) const;
};

namespace destination_names_detail {
inline constexpr std::array<std::string_view, 1> DOCUMENTS_LEGACY{"Documents"};
inline constexpr std::array<std::string_view, 1> IMAGES_LEGACY{"Images"};
inline constexpr std::array<std::string_view, 1> VIDEO_LEGACY{"Video"};
inline constexpr std::array<std::string_view, 1> ARCHIVES_LEGACY{"Archives"};
inline constexpr std::array<std::string_view, 1> CODE_LEGACY{"Code"};
inline constexpr std::array<std::string_view, 1> EXECUTABLES_LEGACY{"Executables"};
}  // namespace destination_names_detail

// One entry per DestinationCategory, in the enumeration's order.
inline constexpr std::array<DestinationDirectoryNames, 7> DESTINATION_DIRECTORY_NAMES{{
    {DestinationCategory::documents, "Documentos", destination_names_detail::DOCUMENTS_LEGACY},
    {DestinationCategory::images, "Im\xC3\xA1genes", destination_names_detail::IMAGES_LEGACY},
    {DestinationCategory::audio, "Audio", {}},
    {DestinationCategory::video, "Videos", destination_names_detail::VIDEO_LEGACY},
    {DestinationCategory::archives, "Comprimidos", destination_names_detail::ARCHIVES_LEGACY},
    {DestinationCategory::code, "C\xC3\xB3" "digo", destination_names_detail::CODE_LEGACY},
    {DestinationCategory::executables, "Programas", destination_names_detail::EXECUTABLES_LEGACY},
}};

// Each category with its canonical folder name alone, in the enumeration's
// order (the folder label of a destination setup item).
inline constexpr std::array<std::pair<DestinationCategory, std::string_view>, 7>
    PHYSICAL_DIRECTORY_FOR_DESTINATION_CATEGORY = [] {
      std::array<std::pair<DestinationCategory, std::string_view>, 7> out{};
      for (std::size_t i = 0; i < DESTINATION_DIRECTORY_NAMES.size(); ++i) {
        out[i] = {DESTINATION_DIRECTORY_NAMES[i].category, DESTINATION_DIRECTORY_NAMES[i].canonical};
      }
      return out;
    }();

// The names of one category.
const DestinationDirectoryNames& destination_directory_names(DestinationCategory category);

// The canonical folder name of a category (the folder label of a
// destination setup item).
std::string_view physical_directory_for_destination_category(DestinationCategory category);

// The category whose all_names() holds `folder_name`, or nullopt (used to
// read a category back from a stored destination path).
std::optional<DestinationCategory> destination_category_for_folder_name(std::string_view folder_name);

}  // namespace ordwyn

#endif  // ORDWYN_DESTINATION_DESTINATION_NAMES_H_
