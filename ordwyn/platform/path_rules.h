// Path rules, as pure functions (no disk access).
//
// Production code on Linux uses the POSIX rules: absolute means a leading
// '/', only '/' separates ('\' is an ordinary name byte), components compare
// byte for byte, and a path is inside a root when it equals it or descends
// from it component by component. "." components and repeated slashes are
// ignored; a ".." component makes containment fail closed (never resolved
// lexically).
#ifndef ORDWYN_PLATFORM_PATH_RULES_H_
#define ORDWYN_PLATFORM_PATH_RULES_H_

#include <string>
#include <string_view>
#include <vector>

#include "ordwyn/domain/validators.h"

namespace ordwyn::platform {

bool posix_is_absolute(std::string_view path);
// Components of `path`, without empty and "." components.
std::vector<std::string_view> posix_components(std::string_view path);
bool has_dotdot_component(std::string_view path);
// A "." or ".." component anywhere (the components posix_components drops
// included): such a path does not say by itself which folders it passes.
bool has_dot_component(std::string_view path);
// Equal or descendant, byte-exact; false when either holds "..".
bool is_inside(const Path& candidate, const Path& root);
bool is_inside(std::string_view candidate, std::string_view root);
// `path` relative to `root` ("" when equal); only valid when is_inside().
Path relative_inside(const Path& path, const Path& root);
// Lexically normalised: "//" and "." removed, trailing '/' dropped (root stays "/").
// ".." is kept as it stands.
Path lexically_clean(const Path& path);

}  // namespace ordwyn::platform

#endif  // ORDWYN_PLATFORM_PATH_RULES_H_
