// SPDX-License-Identifier: MIT
// What must not outlive the run, and the signals that end it. Every live temporary file is
// listed in a fixed table; the handlers touch only this table and call only
// async-signal-safe functions.
//  - SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and every other signal whose default ends
//    the process (the faults and SIGKILL aside): temporary files removed, then the
//    signal's own ending (the shell sees that the run was interrupted).
//  - SIGXCPU, SIGALRM: the same, with one line on stderr and exit status 2.
//  - A signal the run was started with ignored (nohup, background jobs) stays ignored.
//  - SIGPIPE, SIGXFSZ: ignored, so a closed stdout or stderr, or a file-size limit, is a
//    write error like any other.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>

namespace qv {

void install_signal_handlers();

// The temporary-file table, safe to use from several threads. claim gives a slot
// holding path (-1 when the table is full or the path too long), marked as being
// created; rename_slot records the created file's name and marks it live; release frees
// it without removing the file. Claim and rename with the cleanup signals blocked.
int claim_temp_slot(const std::string& path);
void rename_temp_slot(int slot, const std::string& path);
void release_temp_slot(int slot);
// Holds the cleanup signals back (in the calling thread) while a temporary file is
// created and registered. Batch worker threads keep them blocked for their whole life,
// so the handlers run on the main thread only.
void block_cleanup_signals(sigset_t* old);
void restore_signals(const sigset_t& old);

}  // namespace qv
