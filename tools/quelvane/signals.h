// SPDX-License-Identifier: MIT
// Signals and what must not outlive the run. Every live temporary file is listed in a
// fixed table, every batch child in another; the handlers touch only these tables and
// call only async-signal-safe functions.
//  - SIGINT, SIGTERM, SIGHUP: forwarded to the children, temporary files removed, then
//    the signal's own ending (the shell sees that the run was interrupted).
//  - SIGXCPU, SIGALRM: the same, with one line on stderr and exit status 2.
//  - SIGPIPE: ignored, so a closed stdout or stderr is a write error like any other.
#pragma once

#include <csignal>
#include <string>

#include <sys/types.h>

namespace qv {

void install_signal_handlers();

// Batch children: the handlers forward the signal to them.
void register_child(pid_t pid);
void unregister_child(pid_t pid);
// Called first in a batch child: the parent's temporary files and children are the
// parent's to clean up, not the child's.
void forget_inherited_cleanup();

// The temporary-file table. claim gives a slot holding path (-1 when the table is full
// or the path too long); rename_slot replaces the name in place; release frees it
// without removing the file.
int claim_temp_slot(const std::string& path);
void rename_temp_slot(int slot, const std::string& path);
void release_temp_slot(int slot);
// Holds the cleanup signals back while a temporary file is created and registered.
void block_cleanup_signals(sigset_t* old);
void restore_signals(const sigset_t& old);

}  // namespace qv
