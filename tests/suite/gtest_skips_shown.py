"""Fails when a plain add_test entry of the build runs a GoogleTest program without a skip
pattern: a test that program skips would pass in CTest as if it had run.

    gtest_skips_shown.py <build folder>

The entries are read from the build's CTestTestfile.cmake files (the tests gtest_discover_tests
adds are not there: they carry the pattern already). A program is a GoogleTest program when it
holds GoogleTest's own option name.
"""

import mmap
import pathlib
import re
import sys

ENTRY = re.compile(r'^add_test\(\[=\[(.*?)\]=\] (.*)\)$', re.M)
# A property value may span lines (a pattern with a line break): up to the next statement.
PROPERTIES = re.compile(r'^set_tests_properties\(\[=\[(.*?)\]=\] PROPERTIES (.*?)(?=^\w|\Z)',
                        re.M | re.S)
ARGUMENT = re.compile(r'"((?:[^"\\]|\\.)*)"')
SKIP_PATTERN = 'SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]'


def is_gtest_program(path, build, known={}):
    if path not in known:
        known[path] = False
        if path.is_file() and build in path.resolve().parents and path.stat().st_size > 0:
            with path.open("rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
                known[path] = m.find(b"gtest_list_tests") >= 0
    return known[path]


def main(build):
    build = pathlib.Path(build).resolve()
    quiet, checked = [], 0
    for testfile in sorted(build.rglob("CTestTestfile.cmake")):
        text = testfile.read_text()
        properties = {}
        for name, values in PROPERTIES.findall(text):
            properties[name] = properties.get(name, "") + values
        for name, command in ENTRY.findall(text):
            programs = [pathlib.Path(a) for a in ARGUMENT.findall(command) if a.startswith("/")]
            if not any(is_gtest_program(p, build) for p in programs):
                continue
            checked += 1
            if SKIP_PATTERN not in properties.get(name, ""):
                quiet.append(name)
    if not checked:
        print(f"no plain GoogleTest entries found in {build}: the check found nothing to check")
        return 1
    for name in quiet:
        print(f"{name}: runs a GoogleTest program, but a skipped test would show as passed")
    print(f"{checked} plain GoogleTest entries checked, {len(quiet)} without the skip pattern")
    return 1 if quiet else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
