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
// The enumerators must be declared in the same order as `values`, each
// named as its text (a text that is a C++ keyword gets a trailing '_':
// `auto_` for "auto"). Every use of a table checks this when it compiles.
#ifndef ORDWYN_DOMAIN_ENUM_TEXT_H_
#define ORDWYN_DOMAIN_ENUM_TEXT_H_

#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ordwyn {

template <class E>
struct EnumText;

namespace enum_text_detail {

// The spelling of the enumerator V, read from this function's signature as
// GCC and Clang give it ("[with auto V = ordwyn::Severity::info; ...]" or
// "[V = ordwyn::Severity::info]"): the last '::' component. A value no
// enumerator has reads as a cast ("(ordwyn::Severity)2") and yields a text
// holding ')', which names nothing.
template <auto V>
constexpr std::string_view enumerator_spelling() {
  std::string_view signature = __PRETTY_FUNCTION__;
  const std::size_t start = signature.find("V = ") + 4;
  const std::size_t end = signature.find_first_of(";]", start);
  std::string_view value = signature.substr(start, end - start);
  const std::size_t scope = value.rfind("::");
  return scope == std::string_view::npos ? value : value.substr(scope + 2);
}

constexpr bool spelling_names_text(std::string_view spelling, std::string_view text) {
  return spelling == text || (spelling.size() == text.size() + 1 && spelling.back() == '_' &&
                              spelling.substr(0, text.size()) == text);
}

template <class E, std::size_t... I>
constexpr bool texts_follow_enumerators(std::index_sequence<I...>) {
  constexpr std::size_t count = sizeof...(I);
  return (spelling_names_text(enumerator_spelling<static_cast<E>(I)>(), EnumText<E>::values[I]) && ...) &&
         enumerator_spelling<static_cast<E>(count)>().find(')') != std::string_view::npos;
}

}  // namespace enum_text_detail

// True when text i of the table is the name of the enumerator with value i
// for every i, and no enumerator comes after the last text.
template <class E>
constexpr bool texts_follow_enumerators() {
  return enum_text_detail::texts_follow_enumerators<E>(
      std::make_index_sequence<EnumText<E>::values.size()>());
}

// Instantiated by every function below, so each table is checked once per
// enumeration that is used.
template <class E>
constexpr void check_enum_text() {
  static_assert(texts_follow_enumerators<E>(),
                "EnumText: the texts must name the enumerators in their declared order");
}

// A value forced out of range (static_cast from an integer) is refused
// rather than read past the end of the table.
template <class E>
constexpr std::string_view to_text(E value) {
  check_enum_text<E>();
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
  check_enum_text<E>();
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
  check_enum_text<E>();
  return EnumText<E>::values.size();
}

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_ENUM_TEXT_H_
