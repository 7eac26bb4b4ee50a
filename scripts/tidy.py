#!/usr/bin/env python3
"""Runs clang-tidy over the sources in a compile database, skipping those known clean.

A source's key is a hash of what clang-tidy would read: the source preprocessed with comments
kept (so every header it includes, and every NOLINT, is in it), its compile arguments, the
clang-tidy configuration and clang-tidy's version. A source whose key is in the cache folder was
clean with exactly that input and is not checked again; one that comes out clean is added.
With no cache (a fresh clone) every source is checked, the largest first so the last few do not
run alone.

  scripts/tidy.py BUILD_DIR CACHE_DIR FILE_REGEX
      [--clang-tidy=clang-tidy-14] [--jobs=N] [--log=FILE]

Prints every finding (clang-tidy's own progress lines left out) and exits 1 when there is one.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time


def compile_arguments(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_arguments(arguments):
    """The compile command turned into one that writes the preprocessed source to stdout."""
    out = []
    skip = False
    for arg in arguments:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD") or arg.startswith("-o"):
            continue
        out.append(arg)
    return out + ["-E", "-C", "-w"]


def file_key(entry, common, build_dir):
    source = entry["file"]
    directory = entry.get("directory", build_dir)
    arguments = compile_arguments(entry)
    result = subprocess.run(preprocess_arguments(arguments), cwd=directory,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if result.returncode != 0:
        # Cannot tell what it includes: never skip it.
        return source, None, 0
    digest = hashlib.sha256()
    digest.update(common)
    digest.update(source.encode())
    digest.update("\0".join(arguments).encode())
    digest.update(result.stdout)
    return source, digest.hexdigest(), len(result.stdout)


# clang-tidy's progress lines, which say nothing about the code.
NOISE = re.compile(r"^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed |"
                   r"^Use -header-filter|^Error while processing |^$")


def run_tidy(clang_tidy, build_dir, source):
    result = subprocess.run([clang_tidy, "-p", build_dir, "-quiet", source],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    text = re.sub(r"\x1b\[[0-9;]*m", "", result.stdout.decode(errors="replace"))
    return source, result.returncode, text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("cache_dir")
    parser.add_argument("file_regex")
    parser.add_argument("--clang-tidy", default="clang-tidy-14")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--log")
    options = parser.parse_args()

    build_dir = os.path.abspath(options.build_dir)
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        database = json.load(f)
    pattern = re.compile(options.file_regex)
    entries = {}
    for entry in database:
        if pattern.search(entry["file"]):
            entries[entry["file"]] = entry

    version = subprocess.run([options.clang_tidy, "--version"], stdout=subprocess.PIPE,
                             check=True).stdout
    with open(".clang-tidy", "rb") as f:
        common = version + b"\0" + f.read() + b"\0"
    os.makedirs(options.cache_dir, exist_ok=True)

    started = time.monotonic()
    keys = {}
    sizes = {}
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for source, key, size in pool.map(lambda e: file_key(e, common, build_dir),
                                          entries.values()):
            keys[source] = key
            sizes[source] = size
    todo = [s for s in entries if keys[s] is None
            or not os.path.exists(os.path.join(options.cache_dir, keys[s]))]
    # Longest first: the preprocessed size stands for the time clang-tidy takes.
    todo.sort(key=lambda s: -sizes[s])
    print(f"clang-tidy: {len(todo)} of {len(entries)} files to check "
          f"({len(entries) - len(todo)} unchanged since a clean check; "
          f"keys took {time.monotonic() - started:.0f} s)", flush=True)

    failed = []
    log = open(options.log, "w", encoding="utf-8") if options.log else None
    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        for source, status, text in pool.map(
                lambda s: run_tidy(options.clang_tidy, build_dir, s), todo):
            if log:
                log.write(f"== {source} (status {status})\n{text}\n")
            if status == 0:
                if keys[source] is not None:
                    with open(os.path.join(options.cache_dir, keys[source]), "w",
                              encoding="utf-8") as marker:
                        marker.write(source + "\n")
                continue
            failed.append(source)
            for line in text.splitlines():
                if not NOISE.search(line):
                    print(line)
            sys.stdout.flush()
    if log:
        log.close()
    print(f"clang-tidy: {len(todo)} files checked in {time.monotonic() - started:.0f} s",
          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
