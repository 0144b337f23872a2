// SPDX-License-Identifier: MIT
// The exit statuses of the quelvane tool, as --help and the manual list them.
#pragma once

namespace qv {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;   // a usage error: nothing was read or written
constexpr int kExitFailed = 2;  // processing or I/O failed
// A check the user asked for was not met: the output clipped (--fail-on-clip), or a
// loudness target was not reached (--strict). The files are written.
constexpr int kExitNotMet = 3;

}  // namespace qv
