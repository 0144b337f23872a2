# SPDX-License-Identifier: MIT
"""Catalogue-size batches on a dask.distributed cluster.

process_files() submits one task per file. Each task builds its own engine, initialised
for that file alone, so a file's output is the same bytes wherever and in whatever
order it runs, and the tool gives the same bytes for the same file. Outputs are written
through a temporary name in the output folder and renamed into place when complete, so
a folder never holds a half-written file under its real name. A task that fails is run
once more (on any worker); a file that still fails is reported in its row of the table
and the rest of the batch goes on.

Shared storage: every worker opens the inputs and writes the outputs by the paths given
here, so inputs and out_dir must be on storage that every worker (and the machine that
calls process_files) sees under the same path, such as an NFS or CephFS mount. The
rename needs the temporary file and the output in one file system, which holds because
both live in out_dir.
"""
from __future__ import annotations

import glob as _glob
import os
import uuid
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

from . import TargetNotReached, process_file

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["process_files", "process_one"]


def process_one(input: str, output: str, settings: Dict[str, Any]) -> Dict[str, Any]:
    """One file on a worker: the task each call of process_files submits.

    Raises on failure so that the scheduler retries it; process_files turns the last
    failure into an error row. A missed target with strict is no failure to retry (the
    output is written): its row is the report with "error" set to the reason.
    """
    try:
        return process_file(input, output, **settings)
    except TargetNotReached as e:
        return dict(e.report, error=str(e))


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


def process_files(
    inputs: Union[PathLike, Iterable[PathLike]],
    out_dir: PathLike,
    client: Any = None,
    *,
    overwrite: bool = False,
    retries: int = 1,
    **settings: Any,
) -> List[Dict[str, Any]]:
    """Process files into out_dir on a Dask cluster, one task and one engine per file.

    Args:
        inputs: a list of paths, or a glob pattern ("/data/in/*.flac").
        out_dir: the output folder, created if needed; each output keeps its input's
            file name (and so its container).
        client: a dask.distributed Client. None uses the current default client, or
            starts a LocalCluster with one single-threaded worker process per core
            for the duration of the call.
        overwrite: replace existing outputs.
        retries: how many times a failed task runs again (default once).
        settings: gain, low_cut_hz, clarity, bypass, frame, limiter,
            limiter_ceiling_dbtp, dither, target, true_peak, strict: as for
            process_file. With target each file gets its own gain step and trim; with
            strict a file that misses it has its report as its row, with "error" set
            to the reason.

    Returns:
        One row per input in input order: the file's report (the tool's JSON fields)
        with "error" None, or {"input", "output", "error"} with the reason. Load it
        into a table with pandas.DataFrame(rows) if you like.

    Raises:
        ValueError: two inputs with the same file name (their outputs would collide),
            or an input inside out_dir under its own name.
    """
    from distributed import Client, LocalCluster, default_client, wait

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
        return []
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

    own = None
    if client is None:
        try:
            client = default_client()
        except ValueError:
            own = LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, dashboard_address=None)
            client = Client(own)
    # Keys name the batch (so batches never collide) and the file's place in it, never
    # the file's name: the scheduler sends keys as UTF-8, and a name that is not would
    # fail the whole batch's messages, not its own task.
    batch = uuid.uuid4().hex[:12]
    try:
        futures = [
            client.submit(process_one, p, o, task_settings, retries=retries, pure=False,
                          key="quelvane-%s-%d" % (batch, i))
            for i, (p, o) in enumerate(zip(paths, outputs))
        ]
        wait(futures)
        # One gather for every finished task (a round trip per result would cost more
        # than a short file's processing); failures are read one by one.
        done = [f for f in futures if f.status == "finished"]
        reports = dict(zip([f.key for f in done], client.gather(done))) if done else {}
        rows: List[Dict[str, Any]] = []
        for p, o, fut in zip(paths, outputs, futures):
            if fut.key in reports:
                rows.append(reports[fut.key])
                continue
            try:
                rows.append(fut.result())
            except Exception as e:  # one bad file never stops the batch
                rows.append(_error_row(p, o, e))
        return rows
    finally:
        if own is not None:
            client.close()
            own.close()


def summary(rows: Sequence[Dict[str, Any]]) -> str:
    """A short text table of a batch: one line per file with its loudness or error."""
    lines = []
    for r in rows:
        if r.get("error"):
            lines.append("%-40s FAILED  %s" % (os.path.basename(r["input"]), r["error"]))
        else:
            a = r["input_levels"]["integrated_lufs"]
            b = r["output_levels"]["integrated_lufs"]
            lines.append("%-40s %7s -> %7s LUFS" % (
                os.path.basename(r["input"]), "-" if a is None else "%.1f" % a,
                "-" if b is None else "%.1f" % b))
    return "\n".join(lines)
