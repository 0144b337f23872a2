// SPDX-License-Identifier: MIT
// Path helpers of the quelvane tool: the parts of a name (folder, file name, stem), the
// per-file names a batch gives side files, what file a path names, and output folders
// made on demand.
#pragma once

#include <string>

namespace qv {

// Folder part: "." for a bare name, "/" for a name in the root.
std::string dir_of(const std::string& path);
// Last component; trailing slashes are ignored ("a/b/" gives "b").
std::string base_name(const std::string& path);
// File name without its last extension ("a/song.flac" gives "song"; ".hidden" stays).
std::string stem(const std::string& path);
// dir + "/" + name with no doubled slash: "out/" and "out" give "out/a.wav", "/" gives "/a.wav".
std::string join_path(const std::string& dir, const std::string& name);
// "plot.svg" for input "a/song.flac" becomes "plot-song.svg"; "" stays "".
std::string per_file_name(const std::string& name, const std::string& input);
// "-" shown as the stream's name ("stdin", "stdout").
std::string shown(const std::string& path, const char* stream);
// The absolute form of path: symbolic links resolved in the part that exists, "." and
// ".." folded in the part that does not yet exist. The last component is kept as
// spelled when it is itself a link, since a file written there replaces the link.
std::string resolved_path(const std::string& path);
// What a path names, for telling whether two paths are one file: "file DEV:INO" for an
// existing file (links followed, so hard links and every spelling agree), otherwise
// "path " and the resolved path.
std::string file_identity(const std::string& path);
// mkdir -p; false with the reason when a part cannot be made or is not a folder.
bool make_dirs(const std::string& dir, std::string* err);

}  // namespace qv
