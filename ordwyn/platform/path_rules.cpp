#include "ordwyn/platform/path_rules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <stdexcept>

namespace ordwyn::platform {

bool posix_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::vector<std::string_view> posix_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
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
  std::string out = posix_is_absolute(text) ? "/" : "";
  bool first = true;
  for (std::string_view part : posix_components(text)) {
    if (!first) out += '/';
    out += part;
    first = false;
  }
  if (out.empty()) out = ".";
  return Path(out);
}

namespace windows {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How a path is anchored; two paths compare only when this matches.
enum class Anchor { relative, rooted, drive_relative, drive_absolute, unc };

struct Split {
  Anchor anchor = Anchor::relative;
  std::vector<std::string> parts;  // drive letter / server and share first
  bool has_dotdot = false;
};

// Simple (one-to-one) Unicode case folding of each code point; bytes that
// are not valid UTF-8 are kept as they are.
std::string fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    char buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, folded);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

Split split(std::string_view path) {
  Split result;
  std::string_view rest = path;
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    result.anchor = (path.size() >= 3 && is_separator(path[2])) ? Anchor::drive_absolute
                                                                 : Anchor::drive_relative;
    result.parts.push_back(fold(path.substr(0, 2)));
    rest = path.substr(2);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    result.anchor = Anchor::unc;
    rest = path.substr(2);
  } else if (!path.empty() && is_separator(path[0])) {
    result.anchor = Anchor::rooted;
  }
  for (std::string_view part : split_components(rest)) {
    if (part == "..") result.has_dotdot = true;
    result.parts.push_back(fold(part));
  }
  return result;
}

}  // namespace

bool is_absolute(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  // \\server\share followed by a separator.
  if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) return false;
  std::size_t i = 2;
  std::size_t server_start = i;
  while (i < path.size() && !is_separator(path[i])) ++i;
  if (i == server_start || i == path.size()) return false;
  ++i;
  std::size_t share_start = i;
  while (i < path.size() && !is_separator(path[i])) ++i;
  return i > share_start && i < path.size();
}

bool is_inside(std::string_view candidate, std::string_view root) {
  if (candidate.empty() || root.empty()) return false;
  Split inner = split(candidate);
  Split outer = split(root);
  if (inner.has_dotdot || outer.has_dotdot) return false;
  if (inner.anchor != outer.anchor) return false;
  if (inner.parts.size() < outer.parts.size()) return false;
  for (std::size_t i = 0; i < outer.parts.size(); ++i) {
    if (inner.parts[i] != outer.parts[i]) return false;
  }
  return true;
}

bool paths_equal(std::string_view a, std::string_view b) {
  return is_inside(a, b) && is_inside(b, a);
}

}  // namespace windows

}  // namespace ordwyn::platform
