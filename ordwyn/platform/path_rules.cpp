/*
 * Implements the POSIX path rules by slicing strings. posix_components splits on '/' and is the
 * base shared by containment, relative paths and cleaning. The string_views it returns point into
 * the caller's text, so that text must outlive them. relative_inside and lexically_clean copy into
 * a new Path before returning.
 */
#include "ordwyn/platform/path_rules.h"

#include <stdexcept>

namespace ordwyn::platform {

bool posix_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::vector<std::string_view> posix_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= makes the loop visit the piece after the last slash, even an empty one; start = size +
  // 1 ends it. For "/a/" the pieces are "", "a" and "", and only "a" is kept.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

bool has_dotdot_component(std::string_view path) {
  for (std::string_view part : posix_components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// Splits the path itself rather than calling posix_components, which would already have dropped
// "." components.
bool has_dot_component(std::string_view path) {
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(begin, end - begin);
    if (part == "." || part == "..") return true;
    begin = end + 1;
  }
  return false;
}

bool is_inside(std::string_view candidate, std::string_view root) {
  // An empty path names nothing; mixing absolute and relative compares
  // unrelated things. Both fail closed, as does "..".
  if (candidate.empty() || root.empty()) return false;
  if (posix_is_absolute(candidate) != posix_is_absolute(root)) return false;
  std::vector<std::string_view> inner = posix_components(candidate);
  std::vector<std::string_view> outer = posix_components(root);
  for (std::string_view part : inner) {
    if (part == "..") return false;
  }
  for (std::string_view part : outer) {
    if (part == "..") return false;
  }
  // Compares whole components, not string prefixes: "/ab" against "/a" fails because "ab" != "a".
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

bool is_inside(const Path& candidate, const Path& root) {
  return is_inside(std::string_view(candidate.native()), std::string_view(root.native()));
}

Path relative_inside(const Path& path, const Path& root) {
  if (!is_inside(path, root)) {
    throw std::invalid_argument("path " + repr_path(path) + " is not inside " + repr_path(root));
  }
  std::vector<std::string_view> inner = posix_components(path.native());
  // Skipping by count is valid because is_inside has just proved that root's components are a
  // prefix of path's.
  std::size_t skip = posix_components(root.native()).size();
  std::string out;
  for (std::size_t i = skip; i < inner.size(); ++i) {
    if (!out.empty()) out += '/';
    out += inner[i];
  }
  return Path(out);
}

Path lexically_clean(const Path& path) {
  const std::string& text = path.native();
  if (text.empty()) return Path();
  // "///." has no components, so out stays "/" and is returned as is. A relative path with no
  // components leaves out empty, and it becomes ".".
  std::string out = posix_is_absolute(text) ? "/" : "";
  bool first = true;
  for (std::string_view part : posix_components(text)) {
    if (!first) out += '/';
    out += part;
    first = false;
  }
  // Returned rather than assigned: GCC 12 at -O3 warns (-Wrestrict) on the
  // assignment of a literal to a string it has just seen grow.
  if (out.empty()) return Path(".");
  return Path(out);
}

}  // namespace ordwyn::platform
