// SPDX-License-Identifier: MIT
// Text helpers of the quelvane tool: ASCII lower-casing for names given on the command
// line, and the one-line error message on stderr.
#pragma once

#include <string>

namespace qv {

// Lower-cases A-Z only, so a name compares the same in every locale.
inline std::string ascii_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// "quelvane: MSG" and a newline on stderr, in one write.
void print_error(const std::string& msg);

}  // namespace qv
