#!/usr/bin/env python3
"""A fuzz round of the native packer's readers (not part of CI): packs a few samples, mutates
them (bytes changed in the headers, the resource section and the payload; header fields set
to edge values; files cut short) and runs list, verify and extract on each, built with
AddressSanitizer and UndefinedBehaviorSanitizer. A finding is a sanitizer report, a status
other than 0 or 1, an error that is not one `zorble-pack:` line, a run past the time limit,
a write beside the extract folder, or two verdicts for one file (list, verify and extract
not ending alike, or failing with different lines). Prints the findings and a summary; status 1 when there is any.

Usage: tests/pack/fuzz_readers.py [--cases N] [--seed S] [--jobs J] [--keep DIR]
Builds build/asan/out/bin/zorble-pack first (scripts/build must have run: the stub and the
zstd sources come from build/).
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(TOP, "build")
ASAN_BUILD = os.path.join(BUILD, "asan")
PACKER = os.path.join(ASAN_BUILD, "out", "bin", "zorble-pack")
STUB = os.path.join(BUILD, "windows", "bin", "zorble-launcher.exe")
ICON = os.path.join(TOP, "examples", "sample", "sample.ico")
MODULE = os.path.join(BUILD, "windows", "bin", "fixtures", "fixed_output_module.dll")
TIME_LIMIT_SECONDS = 20
# An allocation past this is a finding: nothing sound in a sample of kilobytes needs it.
ASAN_OPTIONS = ("max_allocation_size_mb=1024:allocator_may_return_null=0:hard_rss_limit_mb=2048:"
                "detect_leaks=0:abort_on_error=0:exitcode=99")
UBSAN_OPTIONS = "print_stacktrace=1:halt_on_error=1:exitcode=98"
EDGE_VALUES = [0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
               0xFFFFF000]
MANIFEST = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level='asInvoker' uiAccess='false'/>
  </requestedPrivileges></security></trustInfo>
</assembly>
"""


def build_sanitized_packer():
    flags = "-fsanitize=address,undefined -fno-omit-frame-pointer"
    subprocess.run(["cmake", "-S", os.path.join(TOP, "pack"), "-B", ASAN_BUILD, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    f"-DZSTD_SOURCE_DIR={os.path.join(BUILD, 'deps', 'zstd')}",
                    "-DZORBLE_PACK_TESTS=OFF",
                    f"-DZORBLE_PACK_OUTPUT_ROOT={os.path.join(ASAN_BUILD, 'out')}",
                    f"-DCMAKE_CXX_FLAGS={flags} -fno-sanitize-recover=undefined",
                    f"-DCMAKE_C_FLAGS={flags}", f"-DCMAKE_EXE_LINKER_FLAGS={flags}",
                    f"-DZORBLE_LAUNCHER_STUB={STUB}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", ASAN_BUILD, "zorble-pack"], check=True, stdout=subprocess.DEVNULL)


def make_samples(work):
    app = os.path.join(work, "app")
    os.makedirs(os.path.join(app, "sub"))
    rng = random.Random(1)
    # A real run_code DLL: the readers judge the first entry against the launch flags.
    shutil.copy(MODULE, os.path.join(app, "main.dll"))
    with open(os.path.join(app, "sub", "noise.bin"), "wb") as out:
        out.write(bytes(rng.randrange(256) for _ in range(3000)))
    with open(os.path.join(app, "sub", "data.txt"), "w") as out:
        out.write("text that compresses " * 200)
    with open(os.path.join(work, "own.manifest"), "w") as out:
        out.write(MANIFEST)
    variants = {
        "plain": [],
        "checksum": ["--checksum", "--console"],
        "identity": ["--icon", ICON, "--file-version", "1.2.3.4", "--version-string",
                     "CompanyName=Fuzz", "--execution-level", "highestAvailable"],
        "manifest": ["--manifest", os.path.join(work, "own.manifest"), "--product-version", "2"],
    }
    samples = {}
    for name, options in variants.items():
        exe = os.path.join(work, f"{name}.exe")
        subprocess.run([PACKER, "pack", app, "--main", "main.dll", "-o", exe, "--stub", STUB,
                        "--quiet", "--level", "3"] + options, check=True)
        with open(exe, "rb") as source:
            samples[name] = source.read()
    return samples


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    found = []
    for index in range(count):
        header = table + 40 * index
        name = image[header:header + 8].rstrip(b"\0").decode("latin-1")
        virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        found.append((name, header, rva, raw_offset, raw_size, virtual_size))
    return pe, table, found


# One mutation of image, chosen by rng; returns the bytes and a label.
def mutate(image, rng):
    data = bytearray(image)
    pe, table, found = sections(image)
    resource = next((s for s in found if s[0] == ".rsrc"), None)
    payload = next((s for s in found if s[0] == ".zorble"), None)
    kind = rng.choice(["header-field", "header-bytes", "resource-bytes", "resource-field",
                       "payload-bytes", "cut", "section-field"])
    if kind == "header-field":
        at = rng.randrange(0, min(len(data) - 4, table + 40 * len(found)))
        struct.pack_into("<I", data, at, rng.choice(EDGE_VALUES + [len(data), len(data) + 1]))
    elif kind == "section-field":
        section = rng.choice(found)
        at = section[1] + rng.choice([8, 12, 16, 20])
        struct.pack_into("<I", data, at, rng.choice(EDGE_VALUES + [len(data), len(data) - 1]))
    elif kind == "header-bytes":
        for _ in range(rng.randint(1, 8)):
            data[rng.randrange(0, min(len(data), 4096))] = rng.randrange(256)
    elif kind in ("resource-bytes", "resource-field") and resource:
        start, size = resource[3], min(resource[4], 4096)
        if kind == "resource-bytes":
            for _ in range(rng.randint(1, 8)):
                data[start + rng.randrange(size)] = rng.randrange(256)
        else:
            at = start + rng.randrange(0, size - 4) // 2 * 2
            width = rng.choice([2, 4])
            value = rng.choice(EDGE_VALUES) & (0xFFFF if width == 2 else 0xFFFFFFFF)
            struct.pack_into("<H" if width == 2 else "<I", data, at, value)
    elif kind == "payload-bytes" and payload:
        for _ in range(rng.randint(1, 4)):
            data[payload[3] + rng.randrange(payload[5])] = rng.randrange(256)
    else:
        kind = "cut"
        del data[rng.randrange(1, len(data)):]
    return bytes(data), kind


def run(arguments, cwd):
    env = dict(os.environ, ASAN_OPTIONS=ASAN_OPTIONS, UBSAN_OPTIONS=UBSAN_OPTIONS)
    try:
        done = subprocess.run([PACKER] + arguments, cwd=cwd, capture_output=True,
                              timeout=TIME_LIMIT_SECONDS, env=env)
        return done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def problems_of(command, status, err):
    if status == "timeout":
        return [f"{command}: ran past {TIME_LIMIT_SECONDS} s"]
    if "Sanitizer" in err or "runtime error:" in err:
        return [f"{command}: sanitizer report\n{err}"]
    if status not in (0, 1):
        return [f"{command}: status {status}\n{err}"]
    if status == 1 and (err.count("\n") != 1 or not err.startswith("zorble-pack: ")):
        return [f"{command}: the error is not one zorble-pack: line: {err!r}"]
    return []


def check_case(number, image, kind, work):
    folder = os.path.join(work, f"case{number}")
    os.makedirs(os.path.join(folder, "outside"))
    with open(os.path.join(folder, "outside", "canary.txt"), "w") as out:
        out.write("canary")
    with open(os.path.join(folder, "case.exe"), "wb") as out:
        out.write(image)
    statuses, errors, problems = {}, {}, []
    for command in (["list", "case.exe"], ["verify", "case.exe"], ["extract", "case.exe", "box"]):
        status, err = run(command, folder)
        statuses[command[0]] = status
        errors[command[0]] = err
        problems += problems_of(command[0], status, err)
        if command[0] == "list" and status == 1 and err.startswith("zorble-pack: list failed:"):
            problems.append(f"list: an unexpected exception: {err.strip()}")
    if sorted(os.listdir(os.path.join(folder, "outside"))) != ["canary.txt"]:
        problems.append("extract wrote beside its folder")
    if len(set(statuses.values())) != 1:
        problems.append(f"two verdicts: list {statuses['list']}, verify {statuses['verify']}, "
                        f"extract {statuses['extract']}")
    elif statuses["verify"] == 1 and len(set(errors.values())) != 1:
        problems.append("one verdict in different lines: " +
                        " | ".join(errors[c].strip() for c in ("list", "verify", "extract")))
    return number, kind, statuses, problems, folder


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", type=int, default=400)
    parser.add_argument("--seed", type=int, default=23)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="copy each case with a finding into this folder")
    options = parser.parse_args()
    build_sanitized_packer()
    rng = random.Random(options.seed)
    findings = 0
    counts = {}
    with tempfile.TemporaryDirectory(prefix="zorble-fuzz-") as work:
        samples = make_samples(work)
        names = sorted(samples)
        cases = []
        for number in range(options.cases):
            image, kind = mutate(samples[names[number % len(names)]], rng)
            cases.append((number, image, f"{names[number % len(names)]}/{kind}"))
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            results = pool.map(lambda case: check_case(case[0], case[1], case[2], work), cases)
            for number, kind, statuses, problems, folder in results:
                key = "/".join(str(statuses[c]) for c in ("list", "verify", "extract"))
                counts[key] = counts.get(key, 0) + 1
                if problems:
                    findings += 1
                    print(f"case {number} ({kind}): " + "; ".join(problems))
                    if options.keep:
                        os.makedirs(options.keep, exist_ok=True)
                        shutil.copy(os.path.join(folder, "case.exe"),
                                    os.path.join(options.keep, f"case{number}.exe"))
                shutil.rmtree(folder, ignore_errors=True)
    print(f"{options.cases} mutated executables, seed {options.seed}; statuses list/verify/extract: "
          + ", ".join(f"{key} x{count}" for key, count in sorted(counts.items())))
    print(f"{findings} with a finding")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
