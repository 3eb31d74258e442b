"""Fails when a GoogleTest program of the build names a test by its parameter's bytes
("48-byte object <E9-7A ...>"): such a CTest name holds heap addresses and changes from build
to build, so a test cannot be chosen, compared or tracked by its name. Fails too when two rows
of a table print the same, which would give two tests one CTest name.

    stable_test_names.py <build folder>

The programs are those gtest_discover_tests lists (its *_include.cmake files); each lists its
tests as test discovery does.
"""

import pathlib
import re
import subprocess
import sys

EXECUTABLE = re.compile(r'TEST_EXECUTABLE \[==\[(.*?)\]==\]')
EXECUTOR = re.compile(r'TEST_EXECUTOR \[==\[(.*?)\]==\]')
RAW_BYTES = re.compile(r'\d+-byte object <')
PARAMETER = re.compile(r'/\d+[ #]+GetParam\(\) = ')


def main(build):
    build = pathlib.Path(build).resolve()
    programs = 0
    unstable = []
    for include in sorted(build.rglob("*_include.cmake")):
        text = include.read_text()
        program = EXECUTABLE.search(text)
        if not program:
            continue
        executor = EXECUTOR.search(text)
        command = [a for a in (executor.group(1).split(";") if executor else []) if a]
        listed = subprocess.run([*command, program.group(1), "--gtest_list_tests"],
                                capture_output=True, text=True, errors="replace", timeout=60,
                                check=True, cwd=include.parent).stdout
        programs += 1
        suite = ""
        names = set()
        for line in listed.splitlines():
            if not line.startswith(" "):
                suite = line.split("#")[0].strip()
                continue
            where = f"{pathlib.Path(program.group(1)).name}: {suite}{line.strip()}"
            if RAW_BYTES.search(line):
                unstable.append(where)
            # CTest names a table's test after its parameter in place of the row's number.
            name = PARAMETER.sub("/", line.strip())
            if name in names:
                unstable.append(f"{where} (named as another row: {suite}{name})")
            names.add(name)
    if not programs:
        print(f"no GoogleTest programs found in {build}: nothing was checked")
        return 1
    for name in unstable:
        print(name)
    print(f"{programs} GoogleTest programs listed, {len(unstable)} tests named by raw bytes or twice")
    return 1 if unstable else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
