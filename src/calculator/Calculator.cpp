// The integer calculator: wrapping sums and products, truncating quotients.
#include "Calculator.h"

#include <climits>
#include <cstdint>

namespace {

// The low 32 bits of an exact result, read as a signed int, without relying
// on signed overflow.
int wrap(std::uint32_t bits) {
    return bits <= INT_MAX ? static_cast<int>(bits) : static_cast<int>(bits - 0x80000000U) + INT_MIN;
}

}  // namespace

Calculator::Calculator() : m_lastResult(0) {}

bool Calculator::add(int addend1, int addend2) {
    m_lastResult = wrap(static_cast<std::uint32_t>(addend1) + static_cast<std::uint32_t>(addend2));
    return true;
}

bool Calculator::mul(int factor1, int factor2) {
    m_lastResult = wrap(static_cast<std::uint32_t>(factor1) * static_cast<std::uint32_t>(factor2));
    return true;
}

bool Calculator::div(int dividend, int divisor) {
    if (divisor == 0) {
        m_lastResult = 0;
        return false;
    }
    // The one quotient outside int wraps, as sums and products do.
    m_lastResult = dividend == INT_MIN && divisor == -1 ? INT_MIN : dividend / divisor;
    return true;
}

// Not const: the interface declares it so.
int Calculator::get_last_result() {  // NOLINT(readability-make-member-function-const)
    return m_lastResult;
}
