// SPDX-License-Identifier: MIT
// Messages of the quelvane tool.
#include "names.h"

#include "safe_file.h"

namespace qv {

void print_error(const std::string& msg) {
    std::string line = "quelvane: " + msg + "\n";
    write_all(2, line.data(), line.size());
}

}  // namespace qv
