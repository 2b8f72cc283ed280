// Unicode lower-casing of file names for the name rules.
//
// Full Unicode lower case (ICU, root locale: no Turkish or other
// locale-specific mappings, whatever the process locale), so "İ" becomes
// "i̇" and the Kelvin sign becomes "k". A text that is not valid UTF-8 has
// only its ASCII letters lowered and every other byte kept, so such a name
// is never altered beyond recognition and never crashes a rule.
#ifndef ORDWYN_CLASSIFIER_NAME_CASE_H_
#define ORDWYN_CLASSIFIER_NAME_CASE_H_

#include <string>
#include <string_view>

namespace ordwyn {

std::string unicode_lower(std::string_view text);

// The extension of a file name: the text after its last dot, lower-cased,
// when that dot is neither the first nor the last character; else empty.
// "archive.tar.gz" -> "gz", ".env" -> "", "README." -> "", "A.PDF" -> "pdf".
std::string name_extension(std::string_view filename);

}  // namespace ordwyn

#endif  // ORDWYN_CLASSIFIER_NAME_CASE_H_
