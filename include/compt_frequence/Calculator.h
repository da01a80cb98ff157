// An integer calculator that keeps the result of its last operation.
#ifndef COMPT_FREQUENCE_CALCULATOR_H
#define COMPT_FREQUENCE_CALCULATOR_H

#include "compt_frequence_export.h"

// Sums, products and quotients wrap as 32-bit two's complement; each
// operation replaces the last result and says through its bool whether it
// succeeded (only a zero divisor fails, leaving 0 as the last result).
class COMPT_FREQUENCE_API Calculator {
public:
    Calculator();
    ~Calculator() = default;
    bool add(int addend1, int addend2);
    bool mul(int factor1, int factor2);
    bool div(int dividend, int divisor);
    int get_last_result();

private:
    int m_lastResult;
};

#endif
