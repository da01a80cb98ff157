// The calculator's results at the int limits and with a zero divisor.
#include <climits>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "Calculator.h"

namespace {

// Zero whatever the memory held before, and whatever another calculator's
// last result is.
TEST(Calculator, StartsAtZero) {
    alignas(Calculator) unsigned char storage[sizeof(Calculator)];
    // A result the constructor left unset would read back as 0x55 bytes, not as a zero that
    // happened to be in memory.
    std::memset(storage, 0x55, sizeof storage);
    Calculator *fresh = new (storage) Calculator;
    EXPECT_EQ(fresh->get_last_result(), 0);
    // Placement new has no matching delete here, so the destructor is called by hand; the array
    // itself goes with the scope.
    fresh->~Calculator();

    Calculator first;
    EXPECT_TRUE(first.add(40, 2));
    Calculator second;
    EXPECT_EQ(second.get_last_result(), 0);
    EXPECT_EQ(first.get_last_result(), 42);
}

// Results keep the low 32 bits: 65536 * 65536 is 2^32, which leaves 0, and INT_MIN / -1 is 2^31,
// which wraps to INT_MIN. Quotients truncate toward zero, so -7 / 2 gives -3.
TEST(Calculator, OperationsWrapAsTwosComplement) {
    enum Op { kAdd, kMul, kDiv };
    const struct {
        Op op;
        int a, b, result;
    } cases[] = {
        {kAdd, 2, 3, 5},
        {kAdd, INT_MAX, 1, INT_MIN},
        {kAdd, INT_MIN, -1, INT_MAX},
        {kMul, 1 << 16, 1 << 16, 0},
        {kMul, INT_MIN, -1, INT_MIN},
        {kMul, INT_MAX, INT_MAX, 1},
        {kMul, -6, 7, -42},
        {kDiv, 7, 2, 3},
        {kDiv, -7, 2, -3},
        {kDiv, 7, -2, -3},
        {kDiv, 0, 5, 0},
        {kDiv, INT_MIN, -1, INT_MIN},
        {kDiv, INT_MIN, 1, INT_MIN},
    };
    for (const auto &c : cases) {
        Calculator calc;
        const bool ok = c.op == kAdd ? calc.add(c.a, c.b) : c.op == kMul ? calc.mul(c.a, c.b) : calc.div(c.a, c.b);
        EXPECT_TRUE(ok);
        EXPECT_EQ(calc.get_last_result(), c.result) << c.op << " " << c.a << " " << c.b;
    }
}

TEST(Calculator, ZeroDivisorFailsAndClearsTheResult) {
    Calculator calc;
    EXPECT_TRUE(calc.add(2, 3));
    EXPECT_FALSE(calc.div(5, 0));
    EXPECT_EQ(calc.get_last_result(), 0);
    // Makes the result nonzero again, so that the zero after the next failed division cannot be
    // left from the first.
    EXPECT_TRUE(calc.add(1, 1));
    EXPECT_FALSE(calc.div(INT_MIN, 0));
    EXPECT_EQ(calc.get_last_result(), 0);
}

}  // namespace
