// SPDX-License-Identifier: MIT
// Path helpers: string work on names, and the one that makes folders.
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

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

std::string join_path(const std::string& dir, const std::string& name) {
    size_t end = dir.size();
    while (end > 1 && dir[end - 1] == '/') --end;
    const std::string d = dir.substr(0, end);
    return d == "/" ? "/" + name : d + "/" + name;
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

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path + "/") {
        if (c != '/') {
            cur += c;
        } else if (!cur.empty()) {
            parts.push_back(cur);
            cur.clear();
        }
    }
    return parts;
}

std::string real_or_empty(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

}  // namespace

std::string resolved_path(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char cwd[PATH_MAX];
        abs = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
    }
    std::vector<std::string> parts = components(abs);
    // The last component stays as spelled when it is a link or does not exist; the
    // folder above it is resolved as far as it exists.
    std::vector<std::string> tail;
    struct stat st {};
    if (!parts.empty() && (lstat(abs.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) &&
        parts.back() != "." && parts.back() != "..") {
        tail.push_back(parts.back());
        parts.pop_back();
    }
    std::string head;
    while (true) {
        std::string prefix = "/";
        for (size_t i = 0; i < parts.size(); ++i) prefix += (i ? "/" : "") + parts[i];
        head = real_or_empty(prefix);
        if (!head.empty() || parts.empty()) break;
        tail.insert(tail.begin(), parts.back());
        parts.pop_back();
    }
    if (head.empty()) head = "/";
    std::vector<std::string> out = components(head);
    for (const std::string& c : tail) {
        if (c == ".") continue;
        if (c == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(c);
    }
    std::string r;
    for (const std::string& c : out) r += "/" + c;
    return r.empty() ? "/" : r;
}

std::string file_identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    return "path " + resolved_path(path);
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
