#include "ordwyn/domain/validators.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace ordwyn {

bool is_absolute_path(const Path& path) {
  const std::string& text = path.native();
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

std::string repr_text(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  char buf[8];
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = utf8_sequence_length(text, i);
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += quote;
  return out;
}

}  // namespace ordwyn
