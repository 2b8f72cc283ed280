// Field rules shared by every domain record.
//
// Each ensure_* function returns its argument unchanged when it passes and
// throws std::invalid_argument with an English diagnostic otherwise; record
// factories run them through FieldErrors::check so the failure is reported
// against the field's name.
//
// Paths are POSIX: absolute means a leading '/'. The agent never resolves,
// case-folds or touches the disk here.
#ifndef ORDWYN_DOMAIN_VALIDATORS_H_
#define ORDWYN_DOMAIN_VALIDATORS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ordwyn {

using Path = std::filesystem::path;

// Refuses with "path must be absolute, got: <repr>".
const Path& ensure_absolute_path(const Path& path);
bool is_absolute_path(const Path& path);

// 64 characters of 0-9 or a-f (upper case refused).
bool is_sha256_text(std::string_view text);
const std::string& ensure_sha256(const std::string& text);

// At least one character.
const std::string& ensure_non_empty_text(const std::string& text);
// 0.0 to 1.0, both included (NaN refused).
double ensure_confidence(double value);
// Not below 0.
std::int64_t ensure_count(std::int64_t value);

// Quoted diagnostic rendering of text, in the manner of a Python string
// literal: single quotes (double quotes when the text holds a single quote
// and no double quote); backslash escapes for \\, the quote, \t, \n and \r;
// every other non-printable character (Unicode categories Cc, Cf, Cs, Co,
// Cn, Zl, Zp and Zs other than the ASCII space) as \xhh, \uhhhh or
// \Uhhhhhhhh by the size of its code point; a byte that is not part of valid
// UTF-8 as \xhh. Printable non-ASCII characters stay as they are, so a
// diagnostic never hides a name's real content.
std::string repr_text(std::string_view text);
inline std::string repr_path(const Path& path) { return repr_text(path.native()); }

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view text);

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_VALIDATORS_H_
