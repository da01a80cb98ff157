// Decimal digits of a count, written without the formatted-output machinery.
#ifndef COMPT_FREQUENCE_DECIMAL_H
#define COMPT_FREQUENCE_DECIMAL_H

#include <cstddef>

namespace cf {

// Writes the decimal digits of `value` at `out` (room for 20); returns their
// number.
inline std::size_t put_decimal(char *out, unsigned long long value) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

}  // namespace cf

#endif
