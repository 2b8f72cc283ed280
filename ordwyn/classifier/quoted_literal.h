// Quoted rendering of a name for diagnostic reason texts.
//
// The text goes in single quotes, or in double quotes when it holds a single
// quote and no double quote. Backslash, the enclosing quote, tab, line feed
// and carriage return are escaped with a backslash; every other character
// that is not printable (Unicode general categories Cc, Cf, Cs, Co, Cn, Zl,
// Zp and Zs other than the ASCII space) becomes \xhh, \uhhhh or \Uhhhhhhhh
// by the size of its code point, in lower-case hexadecimal. A byte that is
// not part of valid UTF-8 becomes \xhh of that byte. Printable non-ASCII
// characters stay as they are.
//
// Unlike repr_text (which passes every multi-byte character through), this
// also escapes non-printable characters beyond ASCII, such as U+00A0,
// U+200B or U+2028, so a reason text never hides a name's real content.
#ifndef ORDWYN_CLASSIFIER_QUOTED_LITERAL_H_
#define ORDWYN_CLASSIFIER_QUOTED_LITERAL_H_

#include <string>
#include <string_view>

namespace ordwyn {

std::string quoted_literal(std::string_view text);

}  // namespace ordwyn

#endif  // ORDWYN_CLASSIFIER_QUOTED_LITERAL_H_
