// Hex texts of bytes, and bytes of hex texts (golden vectors).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/kx_base.h"

namespace testsupport {

// Two lower-case digits a byte, nothing between.
std::string hex(const void *p, size_t n);
inline std::string hex(const std::vector<udbyte> &b) { return hex(b.data(), b.size()); }
// Two upper-case digits a byte, sep (when not 0) between bytes.
std::string hex_upper(const void *p, size_t n, char sep = 0);

// The bytes of a hex text; anything but a digit (spaces, line breaks) is
// passed over, a lone last digit is dropped.
std::vector<udbyte> from_hex(std::string_view h);
// The same as a string of bytes.
std::string unhex(std::string_view h);

}  // namespace testsupport
