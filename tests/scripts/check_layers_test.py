#!/usr/bin/env python3
"""Runs scripts/check-layers on a copy of the tree's sources: it must pass on the copy as it
is and fail, naming the offending pair, on each include planted against the layers."""
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(TOP, "scripts", "check-layers")
SOURCE_ROOMS = ["format", "base", "paths", "disk", "payload", "child", "launcher", "pack", "include"]

# (what, file that gets the include, the include, text the report must hold)
PLANTS = [
    ("the payload concern includes the command line",
     "pack/bundle/payload_writer.cpp", "pack/cli/progress.h",
     "pack/bundle/payload_writer.cpp:{line}: includes pack/cli/progress.h: "
     "pack/bundle/ points up at pack/cli/"),
    ("the application folder includes the PE image",
     "pack/files/utf16.cpp", "pack/image/pe_image.h",
     "pack/files/utf16.cpp:{line}: includes pack/image/pe_image.h: "
     "pack/files/ points up at pack/image/"),
    ("the PE image includes the resources",
     "pack/image/payload_verifier.cpp", "pack/resources/resource_tree.h",
     "pack/image/payload_verifier.cpp:{line}: includes pack/resources/resource_tree.h: "
     "pack/image/ points up at pack/resources/"),
    ("a launcher layer includes a higher one",
     "paths/wide_buffer.cpp", "payload/payload_reader.h",
     "paths/wide_buffer.cpp:{line}: includes payload/payload_reader.h: "
     "paths/ (layer 2) points up at payload/ (layer 4)"),
    ("the directory rules include the payload",
     "disk/tree_deletion.cpp", "payload/cache_record.h",
     "disk/tree_deletion.cpp:{line}: includes payload/cache_record.h: "
     "disk/ (layer 3) points up at payload/ (layer 4)"),
    ("the directory rules include the child process",
     "disk/directory_hold.h", "child/sweep.h",
     "disk/directory_hold.h:{line}: includes child/sweep.h: "
     "disk/ (layer 3) points up at child/ (layer 5)"),
    ("the launcher includes the packer",
     "child/launch.cpp", "pack/files/utf16.h",
     "child/launch.cpp:{line}: includes pack/files/utf16.h: the launcher's rooms never include the packer"),
]


def copy_sources(into):
    for room in SOURCE_ROOMS:
        shutil.copytree(os.path.join(TOP, room), os.path.join(into, room))


def run_check(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)


# Puts the include behind the file's last include line; returns its line number.
def plant(tree, path, include):
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8") as source:
        lines = source.readlines()
    last = max(i for i, line in enumerate(lines) if line.startswith("#include"))
    lines.insert(last + 1, f'#include "{include}"\n')
    with open(full, "w", encoding="utf-8") as source:
        source.writelines(lines)
    return last + 2


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="check-layers-") as scratch:
        clean = os.path.join(scratch, "clean")
        copy_sources(clean)
        result = run_check(clean)
        if result.returncode != 0 or "no include points up, no cycle" not in result.stdout:
            failures.append(f"the tree as it is: status {result.returncode}\n{result.stdout}{result.stderr}")
        for index, (what, path, include, expected) in enumerate(PLANTS):
            tree = os.path.join(scratch, f"planted-{index}")
            copy_sources(tree)
            line = plant(tree, path, include)
            result = run_check(tree)
            wanted = "check-layers: " + expected.format(line=line)
            named = any(line.startswith(wanted) for line in result.stderr.splitlines())
            if result.returncode != 1 or not named:
                failures.append(f"{what}: status {result.returncode}, expected 1 and the line\n"
                                f"  {wanted}\ngot:\n{result.stderr}")
            else:
                print(f"refused as it should be: {what}")
    for failure in failures:
        print(f"check_layers_test: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
