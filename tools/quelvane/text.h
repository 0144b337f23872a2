// SPDX-License-Identifier: MIT
// Text helpers of the quelvane tool: ASCII lower-casing for names given on the command
// line, file names made safe to show (a message stays one line, JSON stays valid UTF-8),
// and the one-line error message on stderr.
//
// A file name is any bytes but '/' and NUL. Shown in a message, control bytes (0x00-0x1F,
// 0x7F), a backslash and bytes that are not valid UTF-8 are written as \xHH ("\\" for
// the backslash), so the exact bytes can be read back. In JSON the name is a string with
// the usual escapes; bytes that are not valid UTF-8 become U+FFFD (so too in the
// plot's SVG).
#pragma once

#include <string>

namespace qv {

// Lower-cases A-Z only, so a name compares the same in every locale.
inline std::string ascii_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// The text with control bytes, backslashes and invalid UTF-8 escaped as \xHH.
std::string printable(const std::string& text);
// The text with every byte that is not valid UTF-8 replaced by U+FFFD, as JSON and SVG
// (XML) need.
std::string valid_utf8(const std::string& text);
// A JSON string literal, quotes included.
std::string json_string(const std::string& text);

// "quelvane: MSG" and a newline on stderr, in one write; MSG goes through printable().
void print_error(const std::string& msg);
// Writes text to stderr; a failure (a closed pipe, a full disk) is remembered.
void write_stderr(const std::string& text);
// Whether any write to stderr failed in this process.
bool stderr_lost();

}  // namespace qv
