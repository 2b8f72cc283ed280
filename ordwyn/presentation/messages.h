// UserMessage: the language-neutral shape of every text the user reads
// about a result. Its wire form carries the two enumerations as text.
#ifndef ORDWYN_PRESENTATION_MESSAGES_H_
#define ORDWYN_PRESENTATION_MESSAGES_H_

#include <array>
#include <string>
#include <string_view>

#include "ordwyn/domain/enum_text.h"

namespace ordwyn {

enum class Severity { info, attention, error };
template <>
struct EnumText<Severity> {
  static constexpr std::string_view name = "Severity";
  static constexpr std::array<std::string_view, 3> values{"info", "attention", "error"};
};

enum class SuggestedAction { none, approve, reanalyze, review_conflict };
template <>
struct EnumText<SuggestedAction> {
  static constexpr std::string_view name = "SuggestedAction";
  static constexpr std::array<std::string_view, 4> values{"none", "approve", "reanalyze",
                                                          "review_conflict"};
};

struct UserMessage {
  std::string title;
  std::string detail;
  Severity severity = Severity::info;
  SuggestedAction suggested_action = SuggestedAction::none;
  bool operator==(const UserMessage&) const = default;
};

}  // namespace ordwyn

#endif  // ORDWYN_PRESENTATION_MESSAGES_H_
