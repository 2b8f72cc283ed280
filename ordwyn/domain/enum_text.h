// String-valued enumerations.
//
// Each enumeration of the agent is a C++ `enum class` whose value texts are
// what is stored and sent. Declare one with a specialisation of EnumText:
//
//   enum class Severity { info, warning };
//   template <> struct EnumText<Severity> {
//     static constexpr std::string_view name = "Severity";
//     static constexpr std::array<std::string_view, 2> values{"info", "warning"};
//   };
//
// The enumerators must be declared in the same order as `values`.
#ifndef ORDWYN_DOMAIN_ENUM_TEXT_H_
#define ORDWYN_DOMAIN_ENUM_TEXT_H_

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ordwyn {

template <class E>
struct EnumText;

// A value forced out of range (static_cast from an integer) is refused
// rather than read past the end of the table.
template <class E>
constexpr std::string_view to_text(E value) {
  const auto index = static_cast<std::size_t>(value);
  if (index >= EnumText<E>::values.size()) {
    throw std::invalid_argument("value is not a valid " + std::string(EnumText<E>::name));
  }
  return EnumText<E>::values[index];
}

template <class E>
std::string to_string(E value) {
  return std::string(to_text(value));
}

template <class E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& values = EnumText<E>::values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Throws std::invalid_argument: "'<text>' is not a valid <Name>".
template <class E>
E parse_enum(std::string_view text) {
  if (auto value = enum_from_text<E>(text)) return *value;
  throw std::invalid_argument("'" + std::string(text) + "' is not a valid " +
                              std::string(EnumText<E>::name));
}

template <class E>
constexpr std::size_t enum_size() {
  return EnumText<E>::values.size();
}

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_ENUM_TEXT_H_
