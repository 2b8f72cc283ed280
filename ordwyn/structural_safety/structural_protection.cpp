/*
 * Builds both kinds of StructuralProtection through the private default constructor. Each builder
 * sets only the fields of its own kind and leaves the others empty, so the defaulted comparison
 * tells the two kinds apart.
 */
#include "ordwyn/structural_safety/structural_protection.h"

namespace ordwyn {

StructuralProtection StructuralProtection::protected_tree(Path root_path, ProjectMarkerType marker,
                                                          Path marker_path) {
  StructuralProtection p;
  p.kind_ = StructuralProtectionKind::protected_tree;
  p.root_path_ = std::move(root_path);
  p.marker_ = marker;
  p.marker_path_ = std::move(marker_path);
  return p;
}

StructuralProtection StructuralProtection::hard_exclusion(Path root_path, std::string excluded_name) {
  StructuralProtection p;
  p.kind_ = StructuralProtectionKind::hard_exclusion;
  p.root_path_ = std::move(root_path);
  p.excluded_name_ = std::move(excluded_name);
  return p;
}

}  // namespace ordwyn
