# SPDX-License-Identifier: MIT
"""Catalogue-size batches on a dask.distributed cluster.

process_files() submits one task per file. Each task builds its own engine, initialised
for that file alone, so a file's output is the same bytes wherever and in whatever
order it runs, and the tool gives the same bytes for the same file. Outputs are written
through a temporary name in the output folder and renamed into place when complete, so
a folder never holds a half-written file under its real name: on a rerun every output
already present is finished, and is skipped (resume) unless overwrite=True.

A file that fails the same way wherever it runs (unreadable or unsupported audio, a
rate or channel count the engine has not, a missing input) is reported in its row at
once; any other failure (a worker lost, an I/O error of the storage) runs once more on
any worker, and a file that still fails is reported in its row. The rest of the batch
goes on either way. iter_files() gives the rows as the files finish, process_files()
all of them in input order, with an optional progress line per file.

Shared storage: every worker opens the inputs and writes the outputs by the paths given
here, so inputs and out_dir must be on storage that every worker (and the machine that
calls process_files) sees under the same path, such as an NFS or CephFS mount. The
rename needs the temporary file and the output in one file system, which holds because
both live in out_dir.
"""
from __future__ import annotations

import errno
import glob as _glob
import math
import os
import sys
import uuid
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Union

from . import TargetNotReached, process_file

PathLike = Union[str, "os.PathLike[str]"]
Progress = Union[None, bool, Callable[[Dict[str, Any], int, int], None]]

__all__ = ["process_files", "iter_files", "process_one", "usable_cpus", "summary"]

# Failures that a second run on another worker would repeat: the file or its name, not
# the machine. (An OSError without errno is the package's own refusal of a file's
# contents, such as libsndfile finding no audio in it.)
_SAME_EVERYWHERE = {errno.ENOENT, errno.EISDIR, errno.ENOTDIR, errno.EEXIST, errno.EACCES,
                    errno.EPERM, errno.ENAMETOOLONG, errno.ELOOP}


def _same_everywhere(e: BaseException) -> bool:
    if isinstance(e, ValueError):  # bad audio, unsupported rate or channels, truncated
        return True
    return isinstance(e, OSError) and (e.errno is None or e.errno in _SAME_EVERYWHERE)


def process_one(input: str, output: str, settings: Dict[str, Any]) -> Dict[str, Any]:
    """One file on a worker: the task each call of process_files submits.

    A failure that would repeat on any worker is returned as the file's error row, so
    the scheduler does not run it again; any other failure is raised, so that it does.
    A missed target with strict is no failure (the output is written): its row is the
    report with "error" set to the reason.
    """
    try:
        return process_file(input, output, **settings)
    except TargetNotReached as e:
        return dict(e.report, error=str(e))
    except Exception as e:
        if _same_everywhere(e):
            return _error_row(input, output, e)
        raise


def usable_cpus(cgroup_root: str = "/sys/fs/cgroup",
                proc_cgroup: str = "/proc/self/cgroup") -> int:
    """The CPUs this process may use: those it may run on (sched_getaffinity), under
    the CPU limit of its cgroup and every cgroup above it (cgroup v2 cpu.max, v1
    cpu.cfs_quota_us), a fraction rounded up. A container limited to 2 CPUs on a
    64-core machine gets 2, where os.cpu_count() says 64."""
    n = len(os.sched_getaffinity(0))
    for quota, period in _cgroup_quotas(cgroup_root, proc_cgroup):
        if quota > 0 and period > 0:
            n = min(n, math.ceil(quota / period))
    return max(1, n)


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="ascii") as f:
            return f.read().strip()
    except (OSError, ValueError):
        return None


def _cgroup_quotas(root: str, proc_cgroup: str) -> Iterator["tuple[int, int]"]:
    lines = (_read(proc_cgroup) or "").splitlines()
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        _, controllers, path = parts
        if controllers == "":  # v2: one tree, a limit possibly at every level
            dirs = [os.path.join(root, path.strip("/"))]
            while dirs[-1].rstrip("/") != root.rstrip("/"):
                dirs.append(os.path.dirname(dirs[-1]))
            for d in dirs:
                v = (_read(os.path.join(d, "cpu.max")) or "").split()
                if len(v) == 2 and v[0] != "max" and v[0].isdigit() and v[1].isdigit():
                    yield int(v[0]), int(v[1])
        elif "cpu" in controllers.split(","):
            for name in ("cpu,cpuacct", "cpuacct,cpu", "cpu"):
                for d in (os.path.join(root, name, path.strip("/")), os.path.join(root, name)):
                    q = _read(os.path.join(d, "cpu.cfs_quota_us"))
                    p = _read(os.path.join(d, "cpu.cfs_period_us"))
                    if q and p and q.lstrip("-").isdigit() and p.isdigit():
                        yield int(q), int(p)


def _inputs(inputs: Union[PathLike, Iterable[PathLike]]) -> List[str]:
    if isinstance(inputs, (str, os.PathLike)):
        pattern = os.fspath(inputs)
        found = sorted(_glob.glob(pattern))
        if not found and not _glob.has_magic(pattern):
            found = [pattern]  # a single file: let its task report it if it is missing
        return found
    return [os.fspath(p) for p in inputs]


def _error_row(input: str, output: str, error: BaseException) -> Dict[str, Any]:
    text = str(error) or type(error).__name__
    if not text.startswith(input):
        text = "%s: %s" % (input, text)
    return {"input": input, "output": output, "error": text}


def iter_files(
    inputs: Union[PathLike, Iterable[PathLike]],
    out_dir: PathLike,
    client: Any = None,
    *,
    overwrite: bool = False,
    retries: int = 1,
    **settings: Any,
) -> Iterator[Dict[str, Any]]:
    """The rows of process_files() as the files finish, in the order they finish.

    Outputs already present (a rerun) come first, as {"input", "output", "error":
    None, "skipped": True}, unless overwrite=True. Same arguments as process_files.
    """
    from distributed import Client, LocalCluster, as_completed, default_client

    paths = _inputs(inputs)
    out = os.fspath(out_dir)
    os.makedirs(out, exist_ok=True)
    outputs: List[str] = []
    seen: Dict[str, str] = {}
    for p in paths:
        name = os.path.basename(p)
        if name in seen:
            raise ValueError("%s and %s would both be written to %s"
                             % (seen[name], p, os.path.join(out, name)))
        seen[name] = p
        outputs.append(os.path.join(out, name))
    if not paths:
        return
    # Check the settings once here: a typo should not become one error row per file.
    from ._files import _check_target, _engine_settings
    from . import _host

    file_settings = dict(settings)
    per_file = {k: file_settings.pop(k) for k in ("dither", "target", "true_peak", "strict")
                if k in file_settings}
    _check_target(per_file.get("target"), per_file.get("true_peak"),
                  bool(per_file.get("strict")), file_settings)
    eng = _engine_settings(file_settings)
    if per_file.get("true_peak") is not None:
        eng.update(limiter=True, limiter_ceiling_dbtp=float(per_file["true_peak"]))
    _host.settings_check(sample_rate=48000, channels=2, **eng)
    task_settings = dict(file_settings, overwrite=overwrite, **per_file)

    todo = []
    for i, (p, o) in enumerate(zip(paths, outputs)):
        # Only a finished output has its real name: the rename is the last step.
        if not overwrite and os.path.isfile(o) and os.path.abspath(o) != os.path.abspath(p):
            yield {"input": p, "output": o, "error": None, "skipped": True}
        else:
            todo.append((i, p, o))
    if not todo:
        return

    own = None
    if client is None:
        try:
            client = default_client()
        except ValueError:
            own = LocalCluster(n_workers=usable_cpus(), threads_per_worker=1,
                               processes=True, dashboard_address=None)
            client = Client(own)
    # Keys name the batch (so batches never collide) and the file's place in it, never
    # the file's name: the scheduler sends keys as UTF-8, and a name that is not would
    # fail the whole batch's messages, not its own task.
    batch = uuid.uuid4().hex[:12]
    try:
        futures, where = [], {}
        for i, p, o in todo:
            f = client.submit(process_one, p, o, task_settings, retries=retries, pure=False,
                              key="quelvane-%s-%d" % (batch, i))
            futures.append(f)
            where[f.key] = (p, o)
        # Results come in batches of whatever has finished meanwhile: one round trip
        # for many short files, none of them waiting for the slowest.
        for done in as_completed(futures).batches():
            finished = [f for f in done if f.status == "finished"]
            results = client.gather(finished) if finished else []
            yield from results
            for f in done:
                if f.status != "finished":
                    p, o = where[f.key]
                    try:
                        yield f.result()
                    except Exception as e:  # one bad file never stops the batch
                        yield _error_row(p, o, e)
    finally:
        if own is not None:
            client.close()
            own.close()


def process_files(
    inputs: Union[PathLike, Iterable[PathLike]],
    out_dir: PathLike,
    client: Any = None,
    *,
    overwrite: bool = False,
    retries: int = 1,
    progress: Progress = None,
    **settings: Any,
) -> List[Dict[str, Any]]:
    """Process files into out_dir on a Dask cluster, one task and one engine per file.

    Args:
        inputs: a list of paths, or a glob pattern ("/data/in/*.flac").
        out_dir: the output folder, created if needed; each output keeps its input's
            file name (and so its container).
        client: a dask.distributed Client. None uses the current default client, or
            starts a LocalCluster with one single-threaded worker process per usable
            CPU (usable_cpus(): the container's CPU limit, not the machine's core
            count) for the duration of the call.
        overwrite: process every file again; by default an output already present
            (finished by an earlier run: outputs only get their name when complete)
            is skipped, so a batch that was stopped resumes where it was.
        retries: how many times a task that failed for a reason of the machine (a
            worker lost, a storage error) runs again (default once). A file that fails
            the same way everywhere (unreadable, unsupported) is not run again.
        progress: True prints a line per finished file to stderr ("[3/24] path:
            -16.2 LUFS"); a callable gets (row, done, total) as each file finishes.
        settings: gain, low_cut_hz, clarity, bypass, frame, limiter,
            limiter_ceiling_dbtp, dither, target, true_peak, strict: as for
            process_file. With target each file gets its own gain step and trim; with
            strict a file that misses it has its report as its row, with "error" set
            to the reason.

    Returns:
        One row per input in input order: the file's report (the tool's JSON fields)
        with "error" None; {"input", "output", "error": None, "skipped": True} for an
        output already present; or {"input", "output", "error"} with the reason. Load
        it into a table with pandas.DataFrame(rows) if you like.

    Raises:
        ValueError: two inputs with the same file name (their outputs would collide),
            or an input inside out_dir under its own name.
    """
    paths = _inputs(inputs)
    total = len(paths)
    report = _print_progress if progress is True else (progress or None)
    rows: Dict[str, Dict[str, Any]] = {}
    for row in iter_files(paths, out_dir, client, overwrite=overwrite, retries=retries,
                          **settings):
        rows[row["input"]] = row
        if report is not None:
            report(row, len(rows), total)
    return [rows[p] for p in paths]


def _print_progress(row: Dict[str, Any], done: int, total: int) -> None:
    print("[%d/%d] %s" % (done, total, _line(row)), file=sys.stderr, flush=True)


def _line(r: Dict[str, Any]) -> str:
    name = os.path.basename(r["input"])
    if r.get("error"):
        return "%-40s FAILED  %s" % (name, r["error"])
    if r.get("skipped"):
        return "%-40s skipped (output present)" % name
    a = r["input_levels"]["integrated_lufs"]
    b = r["output_levels"]["integrated_lufs"]
    return "%-40s %7s -> %7s LUFS" % (name, "-" if a is None else "%.1f" % a,
                                      "-" if b is None else "%.1f" % b)


def summary(rows: Sequence[Dict[str, Any]]) -> str:
    """A short text table of a batch: one line per file with its loudness or error."""
    return "\n".join(_line(r) for r in rows)
