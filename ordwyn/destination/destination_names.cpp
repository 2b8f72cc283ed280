/*
 * Answers name lookups against the DESTINATION_DIRECTORY_NAMES table: the names of one category,
 * its canonical folder name, and which category a given folder name belongs to.
 */
#include "ordwyn/destination/destination_names.h"

#include <algorithm>
#include <cstddef>

namespace ordwyn {

std::vector<std::string_view> DestinationDirectoryNames::all_names() const {
  std::vector<std::string_view> names{canonical};
  names.insert(names.end(), legacy.begin(), legacy.end());
  return names;
}

bool DestinationDirectoryNames::has_name(std::string_view name) const {
  return name == canonical || std::find(legacy.begin(), legacy.end(), name) != legacy.end();
}

// The category must be one of the seven enumerators in the table, because its value is used
// directly as the array index.
const DestinationDirectoryNames& destination_directory_names(DestinationCategory category) {
  // The table is in enumeration order (checked by the tests).
  return DESTINATION_DIRECTORY_NAMES[static_cast<std::size_t>(category)];
}

std::string_view physical_directory_for_destination_category(DestinationCategory category) {
  return destination_directory_names(category).canonical;
}

// Scans the entries in table order and returns the first whose canonical or legacy names match
// byte for byte; for example, "Video" finds video through its legacy name.
std::optional<DestinationCategory> destination_category_for_folder_name(std::string_view folder_name) {
  for (const auto& names : DESTINATION_DIRECTORY_NAMES) {
    if (names.has_name(folder_name)) return names.category;
  }
  return std::nullopt;
}

}  // namespace ordwyn
