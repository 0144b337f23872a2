#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks that hand-written references list what the code really offers.

  check_refs.py cli QUELVANE docs/cli.md
      every option `quelvane --help` defines is in the manual, and every option the
      manual shows is one --help defines; the same for the exit status codes
  check_refs.py host HEADER... docs/host.md
      every qvh_/QVH_ name of the headers, and every field of their structs, is shown
      as code in the host layer's guide

Each missing name is printed on a line of its own; the exit status is 1 if any is.
"""
import re
import subprocess
import sys

# An option: one dash and one letter, or two dashes and a word. Negative numbers
# (-3, -0.5) and placeholders such as -INPUTNAME are not options.
OPTION = re.compile(r"(?<![\w.-])(--[a-z][a-z0-9-]*|-[A-Za-z])(?![\w])")


def help_text(program):
    return subprocess.run([program, "--help"], check=True, capture_output=True,
                          text=True).stdout


def help_options(text):
    found = set()
    for line in text.splitlines():
        # Definition lines: indented, starting with the option itself
        # ("  -g, --gain N   ..." or "      --resample   ...").
        m = re.match(r"^ {2,8}(-[A-Za-z](?:, --[a-z][a-z0-9-]*)?|--[a-z][a-z0-9-]*)(?=[ =[]|$)",
                     line)
        if m:
            found.update(p.strip() for p in m.group(1).split(","))
    return found


def code_of(markdown):
    """Code spans and code-block lines of a Markdown text."""
    parts = []
    in_block = False
    for line in markdown.splitlines():
        if line.lstrip().startswith("```"):
            in_block = not in_block
            continue
        if in_block:
            parts.append(line)
        else:
            parts.extend(re.findall(r"`([^`]+)`", line))
    return parts


def doc_options(markdown):
    """Options the manual shows: in code that starts with an option (`-g`, `--gain N`)
    and in the quelvane part of a command line (not arecord's or sox's options)."""
    found = set()
    for code in code_of(markdown):
        code = re.sub(r"\s#.*$", "", code)  # a shell comment is prose
        for segment in re.split(r"\|(?![^\[]*\])", code):  # '[-C 1|2]' is one segment
            words = segment.split()
            if not words:
                continue
            if words[0] == "quelvane" or OPTION.fullmatch(words[0].rstrip(",")):
                found.update(OPTION.findall(segment))
    return found


def help_exit_codes(text):
    """The codes of the help's "Exit status: 0 success, 1 usage error, ..." paragraph."""
    m = re.search(r"^Exit status:(.*?)(?:\n\s*\n|\Z)", text, flags=re.S | re.M)
    return set(re.findall(r"(?:^|,)\s*(\d+)\s", m.group(1))) if m else set()


def doc_exit_codes(markdown):
    """The rows of the manual's exit status table."""
    m = re.search(r"^## Exit status\n(.*?)(?=^## |\Z)", markdown, flags=re.S | re.M)
    return set(re.findall(r"^\|\s*(\d+)\s*\|", m.group(1), flags=re.M)) if m else set()


def check_cli(program, doc):
    text = help_text(program)
    offered = help_options(text)
    if len(offered) < 10:
        print("check_refs: read only %d options from %s --help" % (len(offered), program))
        return 1
    markdown = open(doc, encoding="utf-8").read()
    shown = doc_options(markdown)
    codes, doc_codes = help_exit_codes(text), doc_exit_codes(markdown)
    problems = []
    if not codes:
        problems.append("found no exit status line in %s --help" % program)
    problems += ["exit status %s of --help is not in the exit status table" % c
                 for c in sorted(codes - doc_codes)]
    problems += ["exit status %s of the table is not in --help" % c
                 for c in sorted(doc_codes - codes)]
    problems += ["option %s of --help is not documented" % o for o in sorted(offered - shown)]
    problems += ["documents option %s, which --help does not define" % o
                 for o in sorted(shown - offered)]
    for p in problems:
        print("%s: %s" % (doc, p))
    return 1 if problems else 0


def header_names(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)  # names in comments are prose
    text = re.sub(r"//[^\n]*", " ", text)
    text = text.split("#ifdef __cplusplus\n}", 1)[0]  # the C++ wrapper is its own section
    names = set(re.findall(r"\b(?:qvh|QVH)_\w+", text))
    names = {n for n in names if not n.endswith("_H")}  # include guards
    fields = {}
    for body, name in re.findall(r"typedef struct \{(.*?)\}\s*(\w+);", text, flags=re.S):
        fields[name] = re.findall(r"\b(\w+)\s*;", body)
    return names, fields


def check_host(*args):
    *headers, doc = args
    names, fields = set(), {}
    for header in headers:
        n, f = header_names(header)
        if not n:
            print("check_refs: read no names from %s" % header)
            return 1
        names |= n
        fields.update(f)
    # A name counts where the guide shows it as code, not where a word happens to match.
    words = set()
    for code in code_of(open(doc, encoding="utf-8").read()):
        words.update(re.findall(r"\w+", code))
    missing = False
    for n in sorted(names):
        if n not in words:
            print("%s: %s of the header is not documented" % (doc, n))
            missing = True
    for struct, members in sorted(fields.items()):
        for f in members:
            if f not in words:
                print("%s: field %s.%s of the header is not documented" % (doc, struct, f))
                missing = True
    return 1 if missing else 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["cli"] and len(sys.argv) == 4:
        sys.exit(check_cli(sys.argv[2], sys.argv[3]))
    if sys.argv[1:2] == ["host"] and len(sys.argv) >= 4:
        sys.exit(check_host(*sys.argv[2:]))
    sys.exit(__doc__)
