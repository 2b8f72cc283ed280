/*
 * Walks the text with ICU's U8_NEXT and decides per code point whether to escape it or copy its
 * bytes, between quotes chosen from what the text contains. Invalid bytes are escaped one at a
 * time, and decoding resumes at the next byte.
 */
#include "ordwyn/classifier/quoted_literal.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace ordwyn {

namespace {

// The ASCII space returns early because it is category Zs, which is otherwise escaped.
bool is_printable(UChar32 c) {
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

std::string quoted_literal(std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // When the text holds both quote kinds, single quotes enclose it and each inner one is escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out(1, quote);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // Not valid UTF-8: show the offending byte and resume right after it.
      append_hex_escape(out, bytes[start]);
      // U8_NEXT may have consumed several bytes of a truncated sequence. Resetting gives each byte
      // its own escape, so "\xe6\x97" yields two.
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
      // Copies the source bytes, so printable characters keep their original encoding.
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += quote;
  return out;
}

}  // namespace ordwyn
