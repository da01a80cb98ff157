// The quoting of names and arguments in cf-count's messages: coreutils'
// shell-escape style for file names, its C-escape style for arguments, in
// the C locale and in multibyte ones alike.
#include "quote.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace cf_count {

namespace {

// One character of a text, in the locale's encoding.
struct Character {
    std::size_t length;  // its bytes
    bool printable;
};

// The character at `text[at]`, of a text of `size` bytes. A byte that starts
// no valid character, or one cut short by the end, is one unprintable
// character of its own.
Character character_at(const char *text, std::size_t at, std::size_t size) {
    if (MB_CUR_MAX == 1) {
        return {1, std::isprint(static_cast<unsigned char>(text[at])) != 0};
    }
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t got = std::mbrtowc(&wide, text + at, size - at, &state);
    if (got == 0 || got == static_cast<std::size_t>(-1) || got == static_cast<std::size_t>(-2)) {
        return {1, false};
    }
    return {got, std::iswprint(static_cast<wint_t>(wide)) != 0};
}

// The letter of the C escape of `c` (\a \b \f \n \r \t \v), or 0.
char escape_letter(char c) {
    switch (c) {
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        case '\v':
            return 'v';
        default:
            return 0;
    }
}

// The three octal digits of `byte`, which follow a backslash.
void append_octal(std::string &out, unsigned char byte) {
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// ASCII characters that need no care, wherever they stand.
bool plain_ascii(char c) {
    return std::strchr("%+,-./:]_", c) != nullptr || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z');
}

// Characters that a shell would take for syntax; the colon would make the
// message ambiguous.
bool special_ascii(char c) { return std::strchr(" !\"$&'()*;<=>?[\\^`|:", c) != nullptr; }

// Whether `name` cannot stand as it is.
bool needs_quotes(const char *name, std::size_t size) {
    if (size == 0) {
        return true;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const char c = name[i];
        if (escape_letter(c) != 0 || special_ascii(c) || ((c == '#' || c == '~') && i == 0) ||
            ((c == '{' || c == '}') && size == 1)) {
            return true;
        }
        if (plain_ascii(c) || c == '#' || c == '~' || c == '{' || c == '}') {
            continue;
        }
        const Character character = character_at(name, i, size);
        if (!character.printable) {
            return true;
        }
        i += character.length - 1;
    }
    return false;
}

// A name between single quotes, with $'...' escapes.
struct Quoted {
    std::string text;
    bool escape_open;  // a $'...' escape is open
    bool single_quote_seen;
    bool double_quotes_do;  // "name" would say the same
};

// `escape_open` at the start stands for a pass that begins with an escape
// already open: see quote_name.
Quoted single_quoted(const char *name, std::size_t size, bool escape_open) {
    Quoted quoted{"'", escape_open, false, true};
    auto start_escape = [&quoted] {
        if (!quoted.escape_open) {
            quoted.text += "'$'";
            quoted.escape_open = true;
        }
        quoted.text += '\\';
    };
    auto end_escape = [&quoted] {
        if (quoted.escape_open) {
            quoted.text += "''";
            quoted.escape_open = false;
        }
    };
    for (std::size_t i = 0; i < size; ++i) {
        const char c = name[i];
        if (escape_letter(c) != 0) {
            start_escape();
            quoted.text += escape_letter(c);
            quoted.double_quotes_do = false;
        } else if (c == '\'') {
            quoted.text += "'\\''";
            quoted.escape_open = false;
            quoted.single_quote_seen = true;
        } else if (plain_ascii(c) || special_ascii(c) || c == '#' || c == '~' || c == '{' || c == '}') {
            end_escape();
            quoted.text += c;
            // Double quotes would do for the plain ones, the blank, '#'
            // and '~' in front and '{' or '}' alone, not for the others.
            const bool fine = plain_ascii(c) || c == ' ' || ((c == '#' || c == '~') && i == 0) ||
                              ((c == '{' || c == '}') && size == 1);
            quoted.double_quotes_do = quoted.double_quotes_do && fine;
        } else {
            const Character character = character_at(name, i, size);
            for (std::size_t j = 0; j < character.length; ++j) {
                const auto byte = static_cast<unsigned char>(name[i + j]);
                if (character.printable) {
                    end_escape();
                    quoted.text += static_cast<char>(byte);
                } else {
                    start_escape();
                    append_octal(quoted.text, byte);
                }
            }
            quoted.double_quotes_do = quoted.double_quotes_do && character.printable;
            i += character.length - 1;
        }
    }
    quoted.text += '\'';
    return quoted;
}

}  // namespace

std::string quote_name(const char *name) {
    const std::size_t size = std::strlen(name);
    if (!needs_quotes(name, size)) {
        return name;
    }
    const Quoted quoted = single_quoted(name, size, false);
    if (!quoted.single_quote_seen) {
        return quoted.text;
    }
    if (quoted.double_quotes_do) {
        return std::string("\"") + name + "\"";
    }
    if (!quoted.escape_open) {
        return quoted.text;
    }
    // coreutils writes a name with single quotes in a second pass, which
    // starts with the $'...' escape that ended the first one still open:
    // the same bytes here, for messages that match its tools'.
    return single_quoted(name, size, true).text;
}

std::string quote_argument(const char *text) {
    const std::size_t size = std::strlen(text);
    std::string quoted = "'";
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (escape_letter(c) != 0) {
            quoted += '\\';
            quoted += escape_letter(c);
        } else if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else {
            const Character character = character_at(text, i, size);
            for (std::size_t j = 0; j < character.length; ++j) {
                const auto byte = static_cast<unsigned char>(text[i + j]);
                if (character.printable) {
                    quoted += static_cast<char>(byte);
                } else {
                    quoted += '\\';
                    append_octal(quoted, byte);
                }
            }
            i += character.length - 1;
        }
    }
    return quoted + "'";
}

}  // namespace cf_count
