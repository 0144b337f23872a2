// SPDX-License-Identifier: MIT
// quelvane_completion: prints the bash completion of quelvane from its option table, or
// with --check FILE says whether FILE is what the table gives (exit 1 and the first
// differing line when not).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "options.h"

int main(int argc, char** argv) {
    const std::string want = qv::bash_completion();
    if (argc == 1) {
        std::fputs(want.c_str(), stdout);
        return 0;
    }
    if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
        std::fputs("usage: quelvane_completion [--check FILE]\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    if (in && got.str() == want) return 0;
    std::istringstream a(got.str()), b(want);
    std::string la, lb;
    int line = 1;
    for (; std::getline(a, la) && std::getline(b, lb) && la == lb; ++line) {
    }
    std::fprintf(stderr,
                 "%s: line %d differs from the option table's completion:\n  file:  %s\n  table: "
                 "%s\nregenerate it with: quelvane_completion > %s\n",
                 argv[2], line, la.c_str(), lb.c_str(), argv[2]);
    return 1;
}
