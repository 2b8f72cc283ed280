// Display text of names and paths that may not be valid UTF-8.
//
// Stored paths stay byte-exact; only what is shown (and written as JSON
// text) has each byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, so a bad name can never make serialisation fail.
#ifndef ORDWYN_PRESENTATION_DISPLAY_TEXT_H_
#define ORDWYN_PRESENTATION_DISPLAY_TEXT_H_

#include <string>
#include <string_view>

#include "ordwyn/domain/validators.h"

namespace ordwyn {

// Well-formed UTF-8 passes unchanged; each maximal ill-formed subsequence
// becomes one U+FFFD.
std::string display_text(std::string_view bytes);
inline std::string display_path(const Path& path) { return display_text(path.native()); }

}  // namespace ordwyn

#endif  // ORDWYN_PRESENTATION_DISPLAY_TEXT_H_
