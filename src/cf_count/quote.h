// Names and arguments made fit to print in cf-count's messages, quoted as
// coreutils' tools quote them, so that no byte of a name reaches the
// terminal raw unless it is printable text.
#ifndef CF_COUNT_QUOTE_H
#define CF_COUNT_QUOTE_H

#include <string>

namespace cf_count {

// A file name as it stands in "cf-count: NAME: reason": as it is when it is
// printable text that a shell takes as one word and that holds no colon;
// otherwise between single quotes, with the single quote as '\'' and the
// characters that are not printable as $'\n'-style escapes ($'\a', $'\t',
// ... or three octal digits, $'\033'). A name with single quotes and
// nothing else that needs care goes between double quotes instead. What is
// printable follows the locale's LC_CTYPE: in a UTF-8 locale valid
// printable characters stay as they are, and bytes of invalid UTF-8 are
// escaped; in the C locale every byte from 0x80 up is.
std::string quote_name(const char *name);

// A user's argument echoed in a usage error: always between single quotes,
// with C escapes for what is not printable (\n, \033 ...), a backslash as
// \\ and a single quote as \'.
std::string quote_argument(const char *text);

}  // namespace cf_count

#endif
