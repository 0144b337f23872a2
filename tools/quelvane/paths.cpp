// SPDX-License-Identifier: MIT
// Path helpers: string work on names, and the one that makes folders.
#include "paths.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace qv {

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string stem(const std::string& path) {
    std::string b = base_name(path);
    size_t dot = b.rfind('.');
    return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

std::string per_file_name(const std::string& name, const std::string& input) {
    if (name.empty()) return name;
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + "-" + stem(input);
    return name.substr(0, dot) + "-" + stem(input) + name.substr(dot);
}

std::string shown(const std::string& path, const char* stream) {
    return path == "-" ? stream : path;
}

bool make_dirs(const std::string& dir, std::string* err) {
    std::string cur;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
                *err = std::strerror(errno);
                return false;
            }
        }
        if (i < dir.size()) cur += dir[i];
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = "is not a directory";
        return false;
    }
    return true;
}

}  // namespace qv
