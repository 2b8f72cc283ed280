// Unicode letter case of names, for the agent's name rules.
//
// One implementation (ICU, root locale, so the process locale never changes
// a result) for every rule that matches file or folder names: extensions,
// special file names, hard-excluded folders, project markers. Paths
// themselves are never compared this way.
#ifndef ORDWYN_DOMAIN_TEXT_CASE_H_
#define ORDWYN_DOMAIN_TEXT_CASE_H_

#include <optional>
#include <string>
#include <string_view>

namespace ordwyn {

// Full Unicode lower case ("İ" becomes "i̇", the Kelvin sign "k"). A text
// that is not valid UTF-8 has only its ASCII letters lowered and every other
// byte kept, so such a name is never altered beyond recognition.
std::string unicode_lower(std::string_view text);

// Full Unicode case fold; nullopt when the text is not valid UTF-8.
std::optional<std::string> unicode_fold(std::string_view text);

}  // namespace ordwyn

#endif  // ORDWYN_DOMAIN_TEXT_CASE_H_
