# SPDX-License-Identifier: MIT
"""Outputs that are not regular files: a FIFO that ffmpeg or sox drains, a terminal,
/dev/null and stdout reached through links, folders and sockets. A FIFO or character
device is written into as a stream and is still what it was afterwards; nothing but a
regular file is ever replaced; a container that must go back to its header is refused on
a stream before anything is opened. Every wait runs under a limit that fails the test."""
from __future__ import annotations

import os
import socket
import stat
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, List

import pytest

import quelvane

from conftest import Background, within

SPEECH = "/usr/share/sounds/alsa/Front_Center.wav"  # mono, 48 kHz, 16-bit
MUSIC = "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga"  # stereo, 44.1 kHz
LIMIT = 60  # seconds for any one wait


def ffmpeg(src: str, *fmt: str) -> List[str]:
    # Warnings on, so a stream whose header disagrees with its data shows on stderr.
    return ["ffmpeg", "-nostdin", "-v", "warning", "-guess_layout_max", "0", *fmt, "-i", src,
            "-f", "s16le", "-"]


def sox(src: str, kind: str) -> List[str]:
    return ["sox", "-t", kind, src, "-t", "raw", "-e", "signed", "-b", "16", "-"]


def drained(fifo: Path, reader: List[str], run: Callable[[], Any]) -> Any:
    """Starts reader on fifo and run() beside it; returns what the reader decoded and
    what run() returned. The reader's output is taken as it comes: a reader blocked on
    a full pipe would stop draining the FIFO."""
    p = subprocess.Popen(reader, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    writer = Background(run, "writing %s" % fifo.name)
    try:
        out, err = p.communicate(timeout=LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail("%s: reader not finished after %d s" % (reader[0], LIMIT))
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    value = writer.result(LIMIT)
    assert p.returncode == 0 and err == b"", err.decode()
    return out, value


RAW = ["-f", "s16le", "-ar", "48000", "-ac", "1"]
STREAMS = [  # source, output name, reader (of the FIFO, and of a file for comparison)
    (MUSIC, "out.wav", lambda f: ffmpeg(f)),
    (MUSIC, "out.wav", lambda f: sox(f, "wav")),
    (SPEECH, "out.flac", lambda f: ffmpeg(f)),
    (MUSIC, "out.ogg", lambda f: ffmpeg(f)),
    (MUSIC, "out.au", lambda f: ffmpeg(f)),  # sox warns on libsndfile's 24-byte AU header
    (SPEECH, "out.raw", lambda f: ffmpeg(f, *RAW)),
]


@pytest.mark.parametrize("src,name,reader", STREAMS,
                         ids=["wav-ffmpeg", "wav-sox", "flac", "ogg", "au", "raw"])
def test_a_fifo_is_written_into_and_stays_a_fifo(tmp_path, src, name, reader):
    ref = tmp_path / ("ref" + Path(name).suffix)
    want_report = quelvane.process_file(src, ref, gain=8)
    want = subprocess.run(reader(str(ref)), capture_output=True, check=True).stdout
    fifo = tmp_path / name
    os.mkfifo(fifo)
    got, report = drained(fifo, reader(str(fifo)),
                          lambda: quelvane.process_file(src, fifo, overwrite=True, gain=8))
    assert got == want and len(got) > 0
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert sorted(os.listdir(tmp_path)) == sorted([fifo.name, ref.name])  # no temporary left
    assert report["output"] == str(fifo)
    assert report["frames"] == want_report["frames"]
    if name.endswith(".wav"):
        # The stream's header carries the true sizes: the same bytes as the file.
        cat, _ = drained(fifo, ["cat", str(fifo)],
                         lambda: quelvane.process_file(src, fifo, overwrite=True, gain=8))
        assert cat == ref.read_bytes()


def test_a_target_writes_a_fifo_once(tmp_path):
    # The check before the search's passes must not open the stream: its reader would
    # take that for the end.
    ref = tmp_path / "ref.wav"
    quelvane.process_file(SPEECH, ref, target=-20)
    fifo = tmp_path / "out.wav"
    os.mkfifo(fifo)
    got, _ = drained(fifo, ["cat", str(fifo)],
                     lambda: quelvane.process_file(SPEECH, fifo, overwrite=True, target=-20))
    assert got == ref.read_bytes()


def test_a_reader_that_leaves_early_is_a_write_error(tmp_path):
    fifo = tmp_path / "out.raw"
    os.mkfifo(fifo)
    p = subprocess.Popen(["head", "-c", "1000", str(fifo)], stdout=subprocess.DEVNULL)
    try:
        with pytest.raises(OSError, match="out.raw: cannot write"):
            within(LIMIT, lambda: quelvane.process_file(SPEECH, fifo, overwrite=True),
                   "writing to a closed FIFO")
    finally:
        p.wait(timeout=LIMIT)
    assert sorted(os.listdir(tmp_path)) == ["out.raw"]


def test_dev_null_and_stdout_through_links(tmp_path):
    ref = tmp_path / "ref.wav"
    quelvane.process_file(SPEECH, ref)
    for name in ("null.wav", "null.flac", "null.raw"):
        link = tmp_path / name
        link.symlink_to("/dev/null")
        with pytest.raises(FileExistsError, match="character device.*overwrite=True to write"):
            quelvane.process_file(SPEECH, link)
        r = quelvane.process_file(SPEECH, link, overwrite=True)
        assert r["frames"] == 68545
        assert os.readlink(link) == "/dev/null"
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
    assert sorted(os.listdir(tmp_path)) == ["null.flac", "null.raw", "null.wav", "ref.wav"]

    # A fresh interpreter whose stdout is a pipe writes its WAV into it.
    out = tmp_path / "stdout.wav"
    out.symlink_to("/dev/stdout")
    code = "import quelvane; quelvane.process_file(%r, %r, overwrite=True)" % (SPEECH, str(out))
    try:
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        pytest.fail("writing to stdout: not finished after %d s" % LIMIT)
    assert p.returncode == 0, p.stderr.decode()
    assert p.stdout == ref.read_bytes()
    assert os.readlink(out) == "/dev/stdout"


@pytest.mark.parametrize("name", ["tty.wav", "tty.flac"])
def test_a_terminal_is_written_into(tmp_path, name):
    # A terminal in raw mode through a link: it passes the bytes as they are, so what
    # arrives at the other side is the stream itself.
    import pty
    import tty
    ref = tmp_path / ("ref" + Path(name).suffix)
    quelvane.process_file(SPEECH, ref)
    master, slave = pty.openpty()
    tty.setraw(slave)
    link = tmp_path / name
    link.symlink_to(os.ttyname(slave))

    def read() -> bytes:
        got = bytearray()
        while True:
            try:
                data = os.read(master, 1 << 16)
            except OSError:  # EIO: the last writer has closed the terminal
                return bytes(got)
            got.extend(data)

    reader = Background(read, "reading the terminal")
    try:
        within(LIMIT, lambda: quelvane.process_file(SPEECH, link, overwrite=True), name)
    finally:
        os.close(slave)
    got = reader.result(LIMIT)
    os.close(master)
    if name.endswith(".wav"):
        assert got == ref.read_bytes()
    else:
        decode = ffmpeg("-")
        assert subprocess.run(decode, input=got, capture_output=True, check=True).stdout == \
            subprocess.run(ffmpeg(str(ref)), capture_output=True, check=True).stdout
    assert os.path.islink(link)


def test_only_regular_files_are_replaced(tmp_path):
    # Through a link the link's target is replaced, and the link stays.
    target = tmp_path / "real.wav"
    target.write_bytes(b"old")
    link = tmp_path / "link.wav"
    link.symlink_to("real.wav")
    quelvane.process_file(SPEECH, link, overwrite=True)
    assert os.readlink(link) == "real.wav" and target.read_bytes()[:4] == b"RIFF"
    dangling = tmp_path / "dangling.wav"
    dangling.symlink_to("new.wav")
    quelvane.process_file(SPEECH, dangling)
    assert os.readlink(dangling) == "new.wav" and (tmp_path / "new.wav").stat().st_size > 44

    # Refused before anything is opened: a FIFO with no reader must not be waited on.
    os.mkfifo(tmp_path / "out.aiff")
    os.mkfifo(tmp_path / "out.wav")
    (tmp_path / "folder.wav").mkdir()
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock.wav"))
    cases = [
        ("out.aiff", True, OSError, "is a FIFO, written as a stream, and AIFF must go back"),
        ("out.wav", False, FileExistsError, "exists, a FIFO .pass overwrite=True to write"),
        ("folder.wav", True, IsADirectoryError, "is a directory"),
        ("sock.wav", True, OSError, "is a socket"),
    ]
    before = {n: os.lstat(tmp_path / n).st_mode for n in os.listdir(tmp_path)}
    try:
        for name, overwrite, exc, text in cases:
            with pytest.raises(exc, match=text):
                within(LIMIT, lambda: quelvane.process_file(SPEECH, tmp_path / name,
                                                            overwrite=overwrite), name)
            with pytest.raises(exc, match=text):  # the target search checks first as well
                within(LIMIT, lambda: quelvane.process_file(SPEECH, tmp_path / name,
                                                            overwrite=overwrite, target=-20),
                       name)
            assert {n: os.lstat(tmp_path / n).st_mode for n in os.listdir(tmp_path)} == before
    finally:
        sock.close()
