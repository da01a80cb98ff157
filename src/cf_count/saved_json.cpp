// The JSON reader of saved counts: an array of {"word": ..., "count": ...}
// objects, or such objects one a line, byte by byte from the block reader.
#include <string_view>

#include "saved_input.h"

namespace cf_count {

namespace saved {

namespace {

// A JSON array of {"word": ..., "count": ...} objects, or such objects one a
// line. A \udcXX escape that stands alone is the byte XX, as cf-count
// writes the bytes that are not valid UTF-8.
class JsonReader {
public:
    JsonReader(Input &in, Sink &sink) : in_(in), sink_(sink) {}

    // The first byte that is not blank picks the form: '[' opens an array, anything else is read
    // as JSON lines. Both paths pass each object to object(), which adds it at once, so a fault
    // leaves the objects before it in the table.
    bool read() {
        skip_blanks();
        if (in_.peek() != '[') {
            return read_lines();
        }
        get();
        skip_blanks();
        // An empty array is accepted here, because object() would reject the ']'.
        if (in_.peek() == ']') {
            get();
        } else {
            for (;;) {
                if (!object()) {
                    return false;
                }
                skip_blanks();
                const int c = get();
                if (c == ']') {
                    break;
                }
                if (c != ',') {
                    return fail("expected ',' or ']'");
                }
                // A comma must be followed by another object, so a trailing one makes object()
                // stop at the ']'.
                skip_blanks();
            }
        }
        skip_blanks();
        // peek() is negative after a read error too; read_saved_counts takes that from in.error()
        // afterwards.
        return in_.peek() < 0 || fail("text after the end of the array");
    }

private:
    static constexpr std::size_t kRoom = saved::kMaxKeyBytes + 1;  // a longer string is kept cut to this

    bool read_lines() {
        for (;;) {
            skip_blanks();
            if (in_.peek() < 0) {
                return true;
            }
            if (!object()) {
                return false;
            }
            // Line feeds are left out of these blanks: skipping them would hide where the line
            // ends, and two objects on one line would pass.
            while (in_.peek() == ' ' || in_.peek() == '\t' || in_.peek() == '\r') {
                get();
            }
            if (in_.peek() >= 0 && in_.peek() != '\n') {
                return fail("text after the object on its line");
            }
        }
    }

    // The reader consumes its bytes through this wrapper, so that line_ advances at each line
    // feed; calling in_.get() directly would make later faults name the wrong line.
    int get() {
        const int c = in_.get();
        line_ += c == '\n' ? 1 : 0;
        return c;
    }
    void skip_blanks() {
        for (int c = in_.peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = in_.peek()) {
            get();
        }
    }
    // A read error is told instead of what it made of the text.
    bool fail(const char *reason) { return in_.error() != 0 ? false : sink_.fail(reason, line_); }

    // Reads one object from its '{', the blanks before it already skipped, and adds it only once
    // both keys have been read, in either order. A fault inside it therefore adds nothing of that
    // object.
    bool object() {
        if (get() != '{') {
            return fail("expected '{'");
        }
        char word[kRoom];
        std::size_t len = 0;
        std::uint64_t count = 0;
        bool have_word = false;
        bool have_count = false;
        for (;;) {
            skip_blanks();
            char key[kRoom];
            std::size_t key_len = 0;
            // A string is required after '{' and after each comma, so an empty object and a
            // trailing comma both fail here.
            if (!string(key, key_len)) {
                return false;
            }
            skip_blanks();
            if (get() != ':') {
                return fail("expected ':'");
            }
            skip_blanks();
            const std::string_view name(key, key_len);
            if (name == "word") {
                // A repeated key is caught before its value is read. When string() fails instead,
                // it has already recorded its reason, so just false is passed on.
                if (have_word || !string(word, len)) {
                    return have_word ? fail("\"word\" given twice") : false;
                }
                have_word = true;
            } else if (name == "count") {
                if (have_count || !number(count)) {
                    return have_count ? fail("\"count\" given twice") : false;
                }
                have_count = true;
            } else {
                return fail("key other than \"word\" and \"count\"");
            }
            skip_blanks();
            const int c = get();
            if (c == '}') {
                break;
            }
            if (c != ',') {
                return fail("expected ',' or '}'");
            }
        }
        if (!have_word || !have_count) {
            return fail(have_word ? "no \"count\" in the object" : "no \"word\" in the object");
        }
        // This overload runs word_fault() first: a word cut to kRoom, 800 bytes, exceeds the 799
        // of kMaxKeyBytes and is reported as too long.
        return sink_.add(word, len, count, line_);
    }

    // Decodes a string into `out` (kRoom bytes); a longer one has its
    // length set to kRoom, which no word or key has.
    bool string(char *out, std::size_t &len) {
        if (get() != '"') {
            return fail("expected '\"'");
        }
        len = 0;
        auto put = [&](unsigned long byte) {
            if (len < kRoom) {
                out[len++] = static_cast<char>(byte);
            }
        };
        for (;;) {
            // Peeking leaves the line feed unread, so the fault names the line on which the string
            // broke off.
            if (in_.peek() < 0 || in_.peek() == '\n') {
                return fail("no closing quote");
            }
            const int c = get();
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return fail("control byte in a string");
            }
            if (c != '\\') {
                put(static_cast<unsigned long>(c));
                continue;
            }
            // At the end of the input this is -1, which is no escape and so ends as an unknown
            // one.
            const int e = get();
            const int simple = unescaped(e);
            if (simple >= 0) {
                put(static_cast<unsigned long>(simple));
                continue;
            }
            if (e != 'u') {
                return fail("unknown escape");
            }
            unsigned long code = 0;
            if (!hex4(code)) {
                return false;
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
                unsigned long low = 0;
                if (get() != '\\' || get() != 'u' || !hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                    return fail("lone surrogate");
                }
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC80 && code <= 0xDCFF) {
                put(code - 0xDC00);  // a byte that is not valid UTF-8
                continue;
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                return fail("lone surrogate");
            }
            // Encodes the code point as one to four bytes of UTF-8: 0x20AC becomes E2 82 AC, and
            // 0x1F600 becomes F0 9F 98 80.
            if (code < 0x80) {
                put(code);
            } else if (code < 0x800) {
                put(0xC0 | code >> 6);
                put(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                put(0xE0 | code >> 12);
                put(0x80 | (code >> 6 & 0x3F));
                put(0x80 | (code & 0x3F));
            } else {
                put(0xF0 | code >> 18);
                put(0x80 | (code >> 12 & 0x3F));
                put(0x80 | (code >> 6 & 0x3F));
                put(0x80 | (code & 0x3F));
            }
        }
    }

    // The byte that the escape \e stands for, or -1 (for \u too).
    static int unescaped(int e) {
        switch (e) {
            case '"':
            case '\\':
            case '/':
                return e;
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return -1;
        }
    }

    bool hex4(unsigned long &code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
                // Setting bit 0x20 turns an upper case letter into its lower case one, so 'B' and
                // 'b' both give 11.
                digit = (c | 0x20) - 'a' + 10;
            }
            if (digit < 0) {
                return fail("bad \\u escape");
            }
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        return true;
    }

    // Takes digits up to the first other byte and leaves that byte for object() to judge. A sign
    // fails at once as no digit; a fraction or an exponent, as in 12.5 or 1e3, is refused here so
    // that the fault is about the count.
    bool number(std::uint64_t &value) {
        if (!is_digit(in_.peek())) {
            return fail(kNotACount);
        }
        value = 0;
        while (is_digit(in_.peek())) {
            if (!add_digit(value, get())) {
                return fail(kHugeCount);
            }
        }
        const int next = in_.peek();
        return (next != '.' && next != 'e' && next != 'E') || fail(kNotACount);
    }

    Input &in_;
    Sink &sink_;
    unsigned long long line_ = 1;
};

}  // namespace

bool read_json(Input &in, Sink &sink) {
    JsonReader reader(in, sink);
    return reader.read();
}

}  // namespace saved

}  // namespace cf_count
