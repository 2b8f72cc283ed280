/*
 * Pins down the name table: its order against the enumeration, the exact names of each category
 * with the canonical name first, and that lookup by folder name matches exactly.
 */
#include "ordwyn/destination/destination_names.h"

#include <gtest/gtest.h>

namespace ordwyn {
namespace {

TEST(DestinationNamesTest, TableInCategoryOrderWithExactTexts) {
  // Equal sizes, plus each entry's category equal to its index, are what keep
  // destination_directory_names' indexing and the positions in
  // PHYSICAL_DIRECTORY_FOR_DESTINATION_CATEGORY in line.
  ASSERT_EQ(DESTINATION_DIRECTORY_NAMES.size(), enum_size<DestinationCategory>());
  for (std::size_t i = 0; i < DESTINATION_DIRECTORY_NAMES.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(DESTINATION_DIRECTORY_NAMES[i].category), i);
  }
  using V = std::vector<std::string_view>;
  struct Case {
    DestinationCategory category;
    V all_names;
  };
  const Case cases[] = {
      {DestinationCategory::documents, V{"Documentos", "Documents"}},
      {DestinationCategory::images, V{"Im\xC3\xA1genes", "Images"}},  // precomposed U+00E1
      {DestinationCategory::audio, V{"Audio"}},
      {DestinationCategory::video, V{"Videos", "Video"}},
      {DestinationCategory::archives, V{"Comprimidos", "Archives"}},
      {DestinationCategory::code, V{"C\xC3\xB3" "digo", "Code"}},  // precomposed U+00F3
      {DestinationCategory::executables, V{"Programas", "Executables"}},
  };
  for (const auto& c : cases) {
    const auto& names = destination_directory_names(c.category);
    EXPECT_EQ(names.all_names(), c.all_names) << to_string(c.category);
    EXPECT_EQ(names.canonical, c.all_names.front());
    EXPECT_EQ(physical_directory_for_destination_category(c.category), c.all_names.front());
    const auto& physical =
        PHYSICAL_DIRECTORY_FOR_DESTINATION_CATEGORY[static_cast<std::size_t>(c.category)];
    EXPECT_EQ(physical.first, c.category);
    EXPECT_EQ(physical.second, c.all_names.front());
    // Every name, legacy ones included, must map back to its own category, so any name shared by
    // two categories would make one of these lookups fail.
    for (std::string_view name : c.all_names) {
      EXPECT_EQ(destination_category_for_folder_name(name), c.category) << name;
    }
  }
  // Audio is the one entry built with {} for legacy, so its all_names holds the canonical name
  // alone.
  EXPECT_TRUE(destination_directory_names(DestinationCategory::audio).legacy.empty());
}

// Only byte-exact names match: a different case, or a near name such as "Audios", gives nullopt.
TEST(DestinationNamesTest, FolderNamesCompareExactly) {
  EXPECT_EQ(destination_category_for_folder_name("documentos"), std::nullopt);
  EXPECT_EQ(destination_category_for_folder_name("IMAGES"), std::nullopt);
  // Decomposed a + U+0301 is another name on disk.
  EXPECT_EQ(destination_category_for_folder_name("Ima\xCC\x81genes"), std::nullopt);
  EXPECT_EQ(destination_category_for_folder_name("Audios"), std::nullopt);
  EXPECT_EQ(destination_category_for_folder_name(""), std::nullopt);
}

}  // namespace
}  // namespace ordwyn
