/*
 * Implements the field checks and the quoting used in their messages. Each ensure_ function tests
 * its value and throws invalid_argument with the offending value in the message, passed through
 * repr_text for text and paths. is_valid_utf8 uses a hand-written decoder, while repr_text decodes
 * with ICU's U8_NEXT and sorts code points by u_charType.
 */
#include "ordwyn/domain/validators.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace ordwyn {

bool is_absolute_path(const Path& path) {
  const std::string& text = path.native();
  // Only the first byte of the native string is looked at, so "//server/share" passes and
  // "C:\Fotos" fails; nothing is resolved.
  return !text.empty() && text[0] == '/';
}

const Path& ensure_absolute_path(const Path& path) {
  if (!is_absolute_path(path)) {
    throw std::invalid_argument("path must be absolute, got: " + repr_path(path));
  }
  return path;
}

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const std::string& ensure_sha256(const std::string& text) {
  if (!is_sha256_text(text)) {
    throw std::invalid_argument("sha256 must be 64 lower-case hexadecimal characters, got: " +
                                repr_text(text));
  }
  return text;
}

const std::string& ensure_non_empty_text(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("text must not be empty");
  return text;
}

double ensure_confidence(double value) {
  // The range test is negated so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(value >= 0.0 && value <= 1.0)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", value);
    throw std::invalid_argument(std::string("confidence must be between 0.0 and 1.0, got: ") + buf);
  }
  return value;
}

std::int64_t ensure_count(std::int64_t value) {
  if (value < 0) {
    throw std::invalid_argument("count must not be negative, got: " + std::to_string(value));
  }
  return value;
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  // lo and hi bound the second byte. They are narrowed for E0, ED, F0 and F4 to exclude overlong
  // forms, surrogates and code points above U+10FFFF, so E0 80 80 fails because 0x80 is below
  // 0xA0. C0 and C1 never start a sequence.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, which also keeps the reads below in
  // bounds.
  if (i + len > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

bool is_printable(UChar32 c) {
  // ASCII space is category Zs, which the switch refuses, so it is accepted here first.
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, std::uint32_t value) {
  char buf[16];
  if (value <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(value));
  } else if (value <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(value));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(value));
  }
  out += buf;
}

}  // namespace

std::string repr_text(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Both quote kinds present keeps single quotes, and the single quotes inside are escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out(1, quote);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT advances i past the bytes it consumed and yields a negative c for an ill-formed
    // sequence, and i may then have moved more than one byte.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not valid UTF-8: show the offending byte and resume right after it.
      append_hex_escape(out, bytes[start]);
      // Resetting to one byte past start gives each bad byte its own escape, so "cut\xe6\x97"
      // renders as \xe6 then \x97.
      i = start + 1;
      continue;
    }
    if (c == '\\') {
      out += "\\\\";
    } else if (c == quote) {
      out += '\\';
      out += quote;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (!is_printable(c)) {
      append_hex_escape(out, static_cast<std::uint32_t>(c));
    } else {
      // Printable characters are copied as their original bytes, not re-encoded.
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += quote;
  return out;
}

}  // namespace ordwyn
