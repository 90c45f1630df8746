#include "launcher/percentage.h"

#include <cmath>
#include <cstdio>

int percentageHundredths(std::uint64_t received, std::int32_t packageSize) {
    const double q = static_cast<double>(received) * 10000.0 / static_cast<double>(packageSize);
    // The range test comes before the conversion: converting NaN or an out-of-range double
    // to an int is undefined.
    if (std::isnan(q) || q < 0.0 || q >= 10001.0) return 0;
    return static_cast<int>(q);
}

std::string percentageLine(int hundredths) {
    char line[64];
    std::snprintf(line, sizeof line, "%f PERCENT", hundredths / 100.0);
    return line;
}
