// The progress line of the UPDATING... screen, from the package body bytes received and the
// package size the server announced.
#pragma once

#include <cstdint>
#include <string>

// received / packageSize in hundredths of a percent, truncated toward zero. Anything that is
// not a plain 0 to 100 percent (size 0 or negative, more received than announced, a quotient
// that is not a number or does not fit 32 bits) counts as 0.
int percentageHundredths(std::uint64_t received, std::int32_t packageSize);

// "%f PERCENT" of hundredths / 100, for example "24.680000 PERCENT" for 2468.
std::string percentageLine(int hundredths);
