#!/usr/bin/env python3
"""Runs the launcher's benchmarks side by side with the platform's reference programs
under Wine and prints one table; the same figures, with every run, go to results.json.

Started by scripts/bench, which builds the programs, makes the Wine prefix and keeps one
wineserver running. Figures are medians of the runs after one warm-up run; nothing is
asserted.
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

MIB = 1024 * 1024
LARGE_FILE_BYTES = 200 * MIB
PAYLOAD_SECTION_NAME = b".zorble\0"
PAYLOAD_HEADER_BYTES = 3
PAYLOAD_TRAILER_BYTES = 12
DEFAULT_LEVEL = 9
HIGH_LEVEL = 19
WINE_TREE_MARK = "x86_64-windows"
# The plain bare loader is the reference; the one that imports SHELL32.dll, as the
# launcher does, shows what that import costs a start.
BARE_LOADERS = ("bare_loader", "bare_loader_shell32")
# The status of a first-tick application that found no start tick (bench_clock.h).
NO_START_TICK_STATUS = 0xFFFFFFFF
# Items that run on their own with --only, into a results file of their own.
ONLY_ITEMS = ("program-mode", "cache", "progress")
# The payload descriptor that the packer patches, found by its marker, and the payload id
# in it, which names the cache directory.
DESCRIPTOR_MARKER = b"Zorble-Payload\x02\x7e"
DESCRIPTOR_ID_OFFSET = 40


def log(text):
    print(text, file=sys.stderr, flush=True)


def windows_path(path):
    # Wine's drive Z: is the Linux root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def median(values):
    return statistics.median(values) if values else float("nan")


def after_warm_up(values):
    return values[1:] if len(values) > 1 else values


class Bench:
    def __init__(self, arguments):
        self.bin = arguments.bench_bin
        self.packer = arguments.packer
        self.out = arguments.out
        self.runs = arguments.runs
        self.slow_runs = arguments.slow_runs
        self.growth_runs = arguments.growth_runs
        self.items = arguments.items
        self.stub = arguments.stub
        self.previous = arguments.previous
        self.corpus_folders = {}
        self.corpora_root = os.path.join(self.out, "corpora")
        self.exe_root = os.path.join(self.out, "exe")
        self.results = {"runs": self.runs, "slow_runs": self.slow_runs,
                        "growth_runs": self.growth_runs, "items": sorted(self.items),
                        "stub": self.stub, "corpora": {}}

    # --- running Windows programs -------------------------------------------------
    def wine(self, program, *arguments):
        command = ["wine", os.path.join(self.bin, program)] + list(arguments)
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              check=False)
        lines = []
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            line = line.strip()
            if line.startswith("{"):
                lines.append(json.loads(line))
        return lines

    def drive(self, mode, repetitions, program, *arguments):
        return self.wine("bench_driver.exe", mode, str(repetitions), program, *arguments)

    # --- corpora --------------------------------------------------------------------
    def wine_files(self):
        listed = subprocess.run(["dpkg", "-L", "wine64", "libwine"], stdout=subprocess.PIPE,
                                check=True).stdout.decode().splitlines()
        files = sorted(p for p in listed if WINE_TREE_MARK in p and os.path.isfile(p)
                       and not os.path.islink(p))
        return files

    @staticmethod
    def place(source, target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            os.link(source, target)  # the same bytes without copying hundreds of MB
        except OSError:
            shutil.copyfile(source, target)

    def make_large_file(self, files, target):
        if os.path.exists(target) and os.path.getsize(target) == LARGE_FILE_BYTES:
            return
        os.makedirs(os.path.dirname(target), exist_ok=True)
        written = 0
        with open(target, "wb") as sink:
            # Real code and data, largest files first, cut at the size.
            for path in sorted(files, key=os.path.getsize, reverse=True):
                with open(path, "rb") as source:
                    data = source.read(LARGE_FILE_BYTES - written)
                sink.write(data)
                written += len(data)
                if written >= LARGE_FILE_BYTES:
                    break

    # The (source, relative name) entries of the three corpora besides the main module.
    def corpus_contents(self):
        files = self.wine_files()
        large = os.path.join(self.corpora_root, "material", "large.bin")
        self.make_large_file(files, large)
        return files, {
            "tiny": [],
            "tree": [(f, os.path.join(WINE_TREE_MARK, os.path.basename(f))) for f in files],
            "large": [(large, "large.bin")],
        }

    def make_folder(self, folder, entries, module):
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        for source, relative in entries:
            self.place(source, os.path.join(folder, relative))
        shutil.copyfile(os.path.join(self.bin, module), os.path.join(folder, module))

    def make_corpora(self):
        files, contents = self.corpus_contents()
        for copies in (2, 4):
            contents[f"tree{copies}x"] = [
                (f, os.path.join(f"{WINE_TREE_MARK}-{copy}", os.path.basename(f)))
                for copy in range(1, copies + 1) for f in files]
        corpora = {}
        for name, entries in contents.items():
            for module in ("noop_module.dll", "probe_module.dll"):
                if name.startswith("tree") and name != "tree" and module != "noop_module.dll":
                    continue  # growth needs the end-to-end bundle only
                folder = os.path.join(self.corpora_root, f"{name}-{module.split('_')[0]}")
                self.make_folder(folder, entries, module)
                corpora.setdefault(name, {})[module] = folder
            total = sum(os.path.getsize(s) for s, _ in entries) + os.path.getsize(
                os.path.join(self.bin, "noop_module.dll"))
            corpora[name]["files"] = len(entries) + 1
            corpora[name]["bytes"] = total
        return corpora

    # --- packing --------------------------------------------------------------------
    def pack(self, folder, module, output, level=DEFAULT_LEVEL, extra=()):
        os.makedirs(os.path.dirname(output), exist_ok=True)
        start = time.monotonic()
        stub = ["--stub", self.stub] if self.stub else []
        subprocess.run([self.packer, "pack", folder, "--main", module, "-o", output, "--quiet",
                        "--level", str(level)] + stub + list(extra), check=True)
        return time.monotonic() - start

    @staticmethod
    def payload_frame(exe_path):
        with open(exe_path, "rb") as image:
            data = image.read()
        pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        section_count = struct.unpack_from("<H", data, pe_offset + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe_offset + 20)[0]
        table = pe_offset + 24 + optional_size
        for index in range(section_count):
            entry = table + 40 * index
            if data[entry:entry + 8] == PAYLOAD_SECTION_NAME:
                virtual_size, _, _, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
                payload = data[raw_offset:raw_offset + virtual_size]
                return payload[PAYLOAD_HEADER_BYTES:len(payload) - PAYLOAD_TRAILER_BYTES]
        raise RuntimeError(f"{exe_path} has no payload section")

    def write_frame_and_list(self, exe_path, frame_path, list_path):
        with open(frame_path, "wb") as sink:
            sink.write(self.payload_frame(exe_path))
        # The entry list, decoded back from the packer's own frame: the same bytes the
        # launcher reads, for the zstd command and for the write reference.
        with open(list_path, "wb") as sink:
            subprocess.run(["zstd", "-d", "-q", "-c", "--long=27", frame_path], stdout=sink,
                           check=True)

    def zstd_command(self, list_path, output, level):
        start = time.monotonic()
        with open(list_path, "rb") as source, open(output, "wb") as sink:
            subprocess.run(["zstd", "-q", "-T0", "--long=27", "--no-check", f"-{level}", "-c"],
                           stdin=source, stdout=sink, check=True)
        return time.monotonic() - start

    # --- one corpus -----------------------------------------------------------------
    def measure_corpus(self, name, corpus):
        runs = self.runs if name in ("tiny", "large") else self.slow_runs
        result = {"files": corpus["files"], "bytes": corpus["bytes"], "repetitions": runs}
        exe = os.path.join(self.exe_root, f"{name}.exe")
        probe_exe = os.path.join(self.exe_root, f"{name}-probe.exe")
        frame = os.path.join(self.exe_root, f"{name}.frame")
        entry_list = os.path.join(self.exe_root, f"{name}.list")

        self.corpus_folders[name] = corpus["noop_module.dll"]
        if self.items & {1, 2, 4, 5}:
            self.measure_packing(name, corpus, runs, result, exe, probe_exe, frame, entry_list)
        else:  # the nested start alone needs only the probe's bundle
            self.pack(corpus["probe_module.dll"], "probe_module.dll", probe_exe)
        if self.items & {1, 2}:
            self.measure_parent(name, runs, result, exe, frame, entry_list)
        if 3 in self.items:
            self.measure_nested(name, runs, result, probe_exe)
        if 4 in self.items:
            self.measure_memory(name, result, exe, probe_exe, frame)
        if os.path.exists(entry_list):
            os.remove(entry_list)
        return result

    # Packing at the default and the high level, and the zstd command on the same list.
    def measure_packing(self, name, corpus, runs, result, exe, probe_exe, frame, entry_list):
        log(f"[{name}] packing")
        pack_times = [self.pack(corpus["noop_module.dll"], "noop_module.dll", exe)
                      for _ in range(runs + 1)]
        self.pack(corpus["probe_module.dll"], "probe_module.dll", probe_exe)
        self.write_frame_and_list(exe, frame, entry_list)
        zstd_out = os.path.join(self.exe_root, f"{name}.zst")
        zstd_times = [self.zstd_command(entry_list, zstd_out, DEFAULT_LEVEL)
                      for _ in range(runs + 1)]
        high_exe = os.path.join(self.exe_root, f"{name}-level{HIGH_LEVEL}.exe")
        high_runs = runs + 1 if name == "tiny" else 1  # minutes per run on the big corpora
        high_times = [self.pack(corpus["noop_module.dll"], "noop_module.dll", high_exe,
                                HIGH_LEVEL) for _ in range(high_runs)]
        result["pack"] = {
            "zorble_pack_s": median(after_warm_up(pack_times)),
            "zorble_pack_runs": pack_times,
            "exe_bytes": os.path.getsize(exe),
            "frame_bytes": os.path.getsize(frame),
            "entry_list_bytes": os.path.getsize(entry_list),
            "zstd_s": median(after_warm_up(zstd_times)),
            "zstd_runs": zstd_times,
            "zstd_bytes": os.path.getsize(zstd_out),
            "level19_s": median(after_warm_up(high_times)),
            "level19_runs": high_times,
            "level19_frame_bytes": len(self.payload_frame(high_exe)),
            "level19_repetitions": len(after_warm_up(high_times)),
        }
        os.remove(high_exe)
        os.remove(zstd_out)

    # The parent end to end, and the reference programs whose sum is the platform's limit.
    def measure_parent(self, name, runs, result, exe, frame, entry_list):
        log(f"[{name}] parent end to end")
        parent_records = self.drive("time", runs + 1, windows_path(exe))
        parent = [r["ms"] for r in parent_records if "ms" in r]
        statuses = sorted({r.get("exit") for r in parent_records})
        log(f"[{name}] references")
        decode = [r["ms"] for r in self.wine("bench_reference.exe", "decode",
                                                windows_path(frame), str(runs + 1))]
        write_delete = self.wine("bench_reference.exe", "write-delete",
                                 windows_path(entry_list), str(runs + 1))
        # The shell's delete, which the launcher used before its own walk: beside the
        # limit, not in it.
        shell_delete = self.wine("bench_reference.exe", "write-delete-shell",
                                 windows_path(entry_list), str(runs + 1))
        starts = [r["ms"] for r in self.drive("time", runs + 1,
                                                windows_path(os.path.join(self.bin,
                                                                          "bare_start.exe")))]
        limit = {
            "decode_ms": median(after_warm_up(decode)),
            "write_ms": median(after_warm_up([r["write_ms"] for r in write_delete])),
            "delete_ms": median(after_warm_up([r["delete_ms"] for r in write_delete])),
            "two_starts_ms": median(after_warm_up(starts)),
        }
        limit["total_ms"] = sum(limit.values())
        # Decoding overlapped with writing on two threads: the larger of the two steps.
        limit["two_thread_floor_ms"] = (max(limit["decode_ms"], limit["write_ms"])
                                        + limit["delete_ms"] + limit["two_starts_ms"])
        result["parent"] = {"ms": median(after_warm_up(parent)), "runs": parent,
                            "exit_statuses": statuses}
        if self.previous:
            self.measure_previous(name, runs, result)
        result["limit"] = limit
        result["limit_runs"] = {"decode": decode, "write_delete": write_delete, "starts": starts}
        result["shell_delete"] = {
            "ms": median(after_warm_up([r["delete_ms"] for r in shell_delete])),
            "all_deleted": all(r["ok"] for r in shell_delete),
            "runs": shell_delete,
        }
        result["parent"]["ratio_to_limit"] = result["parent"]["ms"] / limit["total_ms"]
        result["parent"]["ratio_to_floor"] = (result["parent"]["ms"]
                                              / limit["two_thread_floor_ms"])
        if "previous" in result:
            result["parent"]["ratio_to_previous"] = (result["parent"]["ms"]
                                                     / result["previous"]["ms"])

    # The previous stub (single-threaded, one frame) packed by its own packer: its parent
    # end to end on the same corpus, right after this one's.
    def measure_previous(self, name, runs, result):
        log(f"[{name}] previous stub, parent end to end")
        folder = self.corpus_folders[name]
        exe = os.path.join(self.exe_root, f"{name}-previous.exe")
        subprocess.run([os.path.join(self.previous, "zorble-pack"), "pack", folder, "--main",
                        "noop_module.dll", "-o", exe, "--quiet", "--stub",
                        os.path.join(self.previous, "zorble-launcher.exe")], check=True)
        records = self.drive("time", runs + 1, windows_path(exe))
        times = [r["ms"] for r in records if "ms" in r]
        result["previous"] = {"ms": median(after_warm_up(times)), "runs": times,
                              "exe_bytes": os.path.getsize(exe),
                              "exit_statuses": sorted({r.get("exit") for r in records})}
        os.remove(exe)

    def bare_loaders(self):
        return [windows_path(os.path.join(self.bin, f"{kind}.exe")) for kind in BARE_LOADERS]

    # The nested instance's time to reach run_code, against the bare loaders.
    def measure_nested(self, name, runs, result, probe_exe):
        log(f"[{name}] nested start")
        loaders = self.bare_loaders()
        probe = self.drive("time", 1, windows_path(probe_exe), str(runs + 1), "time", *loaders)
        result["nested"] = {}
        for kind in ("nested",) + BARE_LOADERS:
            times = [r["ms"] for r in probe if r["kind"] == kind and "ms" in r]
            result["nested"][f"{kind}_ms"] = median(after_warm_up(times))
            result["nested"][f"{kind}_runs"] = times
        result["nested"]["ratio_to_bare"] = (result["nested"]["nested_ms"]
                                             / result["nested"]["bare_loader_ms"])

    # Peak memory, sampled in runs of their own; the large frame's decode alone too.
    def measure_memory(self, name, result, exe, probe_exe, frame):
        log(f"[{name}] memory")
        loaders = self.bare_loaders()
        memory_runs = 3
        parent_memory = self.drive("memory", memory_runs, windows_path(exe))
        probe_memory = self.drive("time", 1, windows_path(probe_exe), str(memory_runs),
                                  "memory", loaders[0])
        nested_memory = [r for r in probe_memory if r["kind"] == "nested" and "ms" in r]
        bare_memory = [r for r in probe_memory if r["kind"] == "bare_loader" and "ms" in r]
        result["memory"] = {
            "repetitions": memory_runs,
            "parent_peak_ws": median([r["peak_ws"] for r in parent_memory]),
            "parent_peak_commit": median([r["peak_commit"] for r in parent_memory]),
            "nested_peak_ws": median([r["peak_ws"] for r in nested_memory]),
            "nested_peak_commit": median([r["peak_commit"] for r in nested_memory]),
            "bare_loader_peak_ws": median([r["peak_ws"] for r in bare_memory]),
            "bare_loader_peak_commit": median([r["peak_commit"] for r in bare_memory]),
        }
        if name == "large":
            # Decoding alone, the frame mapped (as the launcher's payload is) or read.
            mapped = self.wine("bench_reference.exe", "decode", windows_path(frame), "1")
            read = self.wine("bench_reference.exe", "decode-read", windows_path(frame), "1")
            result["memory"]["decode_mapped_peak_ws"] = mapped[0]["peak_ws"]
            result["memory"]["decode_read_peak_ws"] = read[0]["peak_ws"]

    def measure_growth(self, corpora):
        growth = {"tree": {"files": corpora["tree"]["files"], "bytes": corpora["tree"]["bytes"],
                           "ms": self.results["corpora"]["tree"]["parent"]["ms"]}}
        for name in ("tree2x", "tree4x"):
            log(f"[{name}] packing and parent end to end")
            exe = os.path.join(self.exe_root, f"{name}.exe")
            self.pack(corpora[name]["noop_module.dll"], "noop_module.dll", exe)
            runs = [r["ms"] for r in self.drive("time", self.growth_runs + 1, windows_path(exe))]
            growth[name] = {"files": corpora[name]["files"], "bytes": corpora[name]["bytes"],
                            "ms": median(after_warm_up(runs)), "runs": runs}
            os.remove(exe)
        self.results["growth"] = growth

    # The same application packed as a DLL (run_code) and as an ordinary program, each
    # returning the time from the driver's start to its first instruction as its status;
    # the two are started in turn, round after round, so that drift hits both alike.
    # Starts each executable of exes (by mode) in turn, runs + 1 times: end to end and to
    # run_code (the first-tick application's status), with the ratios of mode to base.
    def first_starts_in_turn(self, exes, runs, mode, base):
        records = {m: [] for m in exes}
        for _ in range(runs + 1):
            for m in exes:
                records[m] += self.drive("first", 1, windows_path(exes[m]))
        result = {"repetitions": runs}
        for m in exes:
            ends = [r["ms"] for r in records[m] if "ms" in r]
            firsts = [r["exit"] / 1000.0 for r in records[m]
                      if "exit" in r and r["exit"] != NO_START_TICK_STATUS]
            result[m] = {"parent_ms": median(after_warm_up(ends)), "parent_runs": ends,
                         "first_ms": median(after_warm_up(firsts)), "first_runs": firsts}
        for figure in ("parent_ms", "first_ms"):
            result[f"{figure}_ratio"] = result[mode][figure] / result[base][figure]
        return result

    def measure_program_mode(self):
        _, contents = self.corpus_contents()
        apps = {"dll": "first_tick_module.dll", "program": "first_tick_program.exe"}
        results = {}
        for name in ("tiny", "tree", "large"):
            log(f"[{name}] program mode against DLL mode")
            runs = self.runs if name in ("tiny", "large") else self.slow_runs
            exes = {}
            for mode, app in apps.items():
                folder = os.path.join(self.corpora_root, f"{name}-first-{mode}")
                self.make_folder(folder, contents[name], app)
                exes[mode] = os.path.join(self.exe_root, f"{name}-first-{mode}.exe")
                self.pack(folder, app, exes[mode])
            results[name] = self.first_starts_in_turn(exes, runs, "program", "dll")
        self.results["program_mode"] = results

    # --- the progress display ---------------------------------------------------------
    # A prefix of its own whose windows open in Wine's virtual desktop, where Wine is the
    # window manager: under a bare Xvfb, Wine's X11 driver waits 2 s for a manager that
    # never answers each time a window is destroyed, which no user's desktop does.
    def use_virtual_desktop_prefix(self):
        prefix = os.path.abspath(os.path.join(self.out, "progress-wineprefix"))
        os.environ["WINEPREFIX"] = prefix
        if not os.path.isdir(prefix):
            # Its status is not the prefix's: the prefix is there after it either way.
            subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            subprocess.run(["wineserver", "-w"], check=False)  # its set-up done
        for key, name, value in (("HKCU\\Software\\Wine\\Explorer", "Desktop", "Default"),
                                 ("HKCU\\Software\\Wine\\Explorer\\Desktops", "Default",
                                  "1024x768")):
            done = subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"],
                                  stdout=subprocess.DEVNULL, check=False)
            if done.returncode != 0:
                log(f"progress: 'reg add {key} {name}' gave {done.returncode}")
        subprocess.run(["wineserver", "-p"], check=False)
        return prefix

    # The same corpus packed with --progress auto and never, started in turn: end to end
    # and to run_code. Under a display (xvfb-run) the tree's start shows its window.
    def measure_progress(self):
        _, contents = self.corpus_contents()
        saved_prefix = os.environ.get("WINEPREFIX", "")
        results = {"display": os.environ.get("DISPLAY", ""),
                   "prefix": self.use_virtual_desktop_prefix()}
        for name in ("tiny", "tree"):
            log(f"[{name}] progress auto against never")
            runs = self.runs if name == "tiny" else self.slow_runs
            folder = os.path.join(self.corpora_root, f"{name}-first-dll")
            self.make_folder(folder, contents[name], "first_tick_module.dll")
            exes = {}
            for mode in ("auto", "never"):
                exes[mode] = os.path.join(self.exe_root, f"{name}-progress-{mode}.exe")
                self.pack(folder, "first_tick_module.dll", exes[mode],
                          extra=("--progress", mode))
            results[name] = self.first_starts_in_turn(exes, runs, "auto", "never")
        subprocess.run(["wineserver", "-k"], check=False)
        os.environ["WINEPREFIX"] = saved_prefix
        self.results["progress"] = results

    # --- cache mode -----------------------------------------------------------------
    @staticmethod
    def payload_id(exe_path):
        with open(exe_path, "rb") as image:
            data = image.read()
        at = data.find(DESCRIPTOR_MARKER)
        if at < 0:
            raise RuntimeError(f"{exe_path} has no payload descriptor with settings")
        return struct.unpack_from("<Q", data, at + DESCRIPTOR_ID_OFFSET)[0]

    # One start of a probe-module bundle with the start tick set: the time to run_code
    # (the status, in microseconds) and to the launcher's end.
    def to_run_code(self, exe, repetitions=1):
        return [{"ms": r["exit"] / 1000.0, "end_ms": r["ms"]}
                for r in self.drive("first", repetitions, windows_path(exe))
                if "exit" in r and r["exit"] != NO_START_TICK_STATUS]

    # Warm starts (the cache filled) to run_code against two bare starts and one query of
    # every entry; cold starts (the cache removed before each, so one driver per start)
    # against fresh mode on the same bundle, alternating, so that slow drifts of the
    # machine stay out of the ratio.
    def measure_cache(self, name, corpus):
        runs = self.runs if name in ("tiny", "large") else self.slow_runs
        log(f"[{name}] cache mode")
        fresh_exe = os.path.join(self.exe_root, f"{name}-probe-fresh.exe")
        cache_exe = os.path.join(self.exe_root, f"{name}-probe-cache.exe")
        frame = os.path.join(self.exe_root, f"{name}-probe.frame")
        entry_list = os.path.join(self.exe_root, f"{name}-probe.list")
        self.pack(corpus["probe_module.dll"], "probe_module.dll", fresh_exe)
        self.write_frame_and_list(fresh_exe, frame, entry_list)
        cache_root = os.path.join(self.out, "cache")
        # A spec without a per-run token is cache mode; the packer names the payload.
        self.pack(corpus["probe_module.dll"], "probe_module.dll", cache_exe,
                  extra=["--target-dir", windows_path(cache_root)])
        cache_dir = os.path.join(cache_root, f"{self.payload_id(cache_exe):016x}")
        if os.path.isdir(cache_dir):
            shutil.rmtree(cache_dir)
        bare_start = windows_path(os.path.join(self.bin, "bare_start.exe"))
        cold, fresh = [], []
        self.to_run_code(cache_exe)  # fills the cache
        # Warm starts in one driver, as a user starts the program again and again: the
        # first start of a large image in a new process costs Wine hundreds of ms more
        # (it is the warm-up, dropped), for the bare starts as well.
        warm = self.to_run_code(cache_exe, runs + 1)
        starts = [r["ms"] for r in self.drive("time", runs + 1, bare_start)]
        queries = [r["ms"] for r in self.wine("bench_reference.exe", "query",
                                              windows_path(entry_list), str(runs + 1),
                                              windows_path(cache_dir))]
        for _ in range(runs + 1):
            shutil.rmtree(cache_dir)
            cold += self.to_run_code(cache_exe)
            fresh += self.to_run_code(fresh_exe)
        shutil.rmtree(cache_dir)
        for path in (fresh_exe, cache_exe, frame, entry_list):
            os.remove(path)
        warm_ms = median(after_warm_up([r["ms"] for r in warm]))
        reference = (median(after_warm_up(starts)) + median(after_warm_up(queries)))
        cold_ms = median(after_warm_up([r["ms"] for r in cold]))
        fresh_ms = median(after_warm_up([r["ms"] for r in fresh]))
        return {
            "files": corpus["files"], "bytes": corpus["bytes"], "repetitions": runs,
            "warm_ms": warm_ms, "two_starts_ms": median(after_warm_up(starts)),
            "query_ms": median(after_warm_up(queries)), "reference_ms": reference,
            "warm_ratio": warm_ms / reference,
            "cold_ms": cold_ms, "fresh_ms": fresh_ms, "cold_ratio": cold_ms / fresh_ms,
            "cold_end_ms": median(after_warm_up([r["end_ms"] for r in cold])),
            "fresh_end_ms": median(after_warm_up([r["end_ms"] for r in fresh])),
            "runs": {"warm": warm, "starts": starts, "queries": queries, "cold": cold,
                     "fresh": fresh},
        }

    def measure_caches(self):
        log("making corpora")
        corpora = self.make_corpora()
        self.results["cache"] = {name: self.measure_cache(name, corpora[name])
                                 for name in ("tiny", "tree", "large")}

    def run(self):
        log("making corpora")
        corpora = self.make_corpora()
        for name in ("tiny", "tree", "large"):
            self.results["corpora"][name] = self.measure_corpus(name, corpora[name])
        if 6 in self.items and self.items & {1, 2}:  # growth starts from the tree's parent
            self.measure_growth(corpora)
        if 7 in self.items:
            self.measure_program_mode()
        if 8 in self.items:
            self.results["cache"] = {name: self.measure_cache(name, corpora[name])
                                     for name in ("tiny", "tree", "large")}


# --- the table ------------------------------------------------------------------------
def mib(count):
    return count / MIB


def format_table(results):
    if not results.get("corpora"):
        lines = program_mode_lines(results) if "program_mode" in results else []
        if "cache" in results:
            lines += cache_lines(results)
        if "progress" in results:
            lines += progress_lines(results)
        return "\n".join(lines)
    corpora = results["corpora"]
    names = [n for n in ("tiny", "tree", "large") if n in corpora]
    lines = []
    add = lines.append
    add_corpora_section(add, results, names)
    # A run of some items only has figures for those.
    sections = (("parent", add_parent_section), ("previous", add_overlap_section),
                ("nested", add_nested_section), ("memory", add_memory_section),
                ("pack", add_packing_section))
    for key, add_section in sections:
        if names and all(key in corpora[n] for n in names):
            add("")
            add_section(add, corpora, names)
    if "growth" in results:
        add("")
        add_growth_section(add, results["growth"])
    if "program_mode" in results:
        add("")
        lines += program_mode_lines(results)
    if "cache" in results:
        add("")
        lines += cache_lines(results)
    return "\n".join(lines)


# Each section takes add, which appends one line to the table.
def add_corpora_section(add, results, names):
    corpora = results["corpora"]
    add(f"Zorble Onefile benchmark under Wine: medians of {results['runs']} runs after one "
        f"warm-up ({results['slow_runs']} on the real tree, "
        f"{results.get('growth_runs', results['slow_runs'])} on its 2x and 4x copies; level 19 "
        f"packs of the real tree and the large file: one run; memory: 3 sampled runs)")
    add(f"machine: {results['machine']}")
    if results.get("items"):
        add(f"items: {', '.join(str(i) for i in results['items'])}; stub: "
            f"{results.get('stub') or 'the build' + chr(39) + 's'}")
    if not all("pack" in corpora[n] and "parent" in corpora[n] for n in names):
        return
    add("")
    add(f"{'corpus':<8}{'files':>7}{'MiB':>9}{'exe MiB':>9}  exit statuses")
    for n in names:
        c = corpora[n]
        add(f"{n:<8}{c['files']:>7}{mib(c['bytes']):>9.1f}{mib(c['pack']['exe_bytes']):>9.1f}"
            f"  {c['parent']['exit_statuses']}")


def add_parent_section(add, corpora, names):
    add("1-2. Parent end to end against the platform's limit, ms (target: ratio <= 1.15)")
    add(f"{'corpus':<8}{'parent':>9}{'decode':>9}{'write':>9}{'delete':>9}{'2 starts':>9}"
        f"{'limit':>9}{'ratio':>8}{'shell del':>11}")
    for n in names:
        c = corpora[n]
        lim = c["limit"]
        shell = c.get("shell_delete")
        shell_text = f"{shell['ms']:>11.1f}" if shell else f"{'-':>11}"
        add(f"{n:<8}{c['parent']['ms']:>9.1f}{lim['decode_ms']:>9.1f}{lim['write_ms']:>9.1f}"
            f"{lim['delete_ms']:>9.1f}{lim['two_starts_ms']:>9.1f}{lim['total_ms']:>9.1f}"
            f"{c['parent']['ratio_to_limit']:>8.2f}{shell_text}")
    add("(delete: the launcher's walk; shell del: SHFileOperationW on the same tree, the "
        "former cleanup, not in the limit)")


def add_overlap_section(add, corpora, names):
    add("1b. Parent end to end against the previous stub (single-threaded, one frame, its own "
        "packer) and the two-thread floor (the larger of decode and write, plus delete and two "
        "starts), ms (targets: tree vs prev <= 0.65 and vs floor <= 1.10; large vs prev <= "
        "1.00; tiny unchanged)")
    add(f"{'corpus':<8}{'parent':>9}{'previous':>10}{'floor':>9}{'vs prev':>9}{'vs floor':>10}"
        f"{'prev MiB':>10}")
    for n in names:
        c = corpora[n]
        if "previous" not in c:
            continue
        add(f"{n:<8}{c['parent']['ms']:>9.1f}{c['previous']['ms']:>10.1f}"
            f"{c['limit']['two_thread_floor_ms']:>9.1f}{c['parent']['ratio_to_previous']:>9.2f}"
            f"{c['parent']['ratio_to_floor']:>10.2f}{mib(c['previous']['exe_bytes']):>10.1f}")


def add_nested_section(add, corpora, names):
    add("3. Nested start: time to reach run_code, ms (target: ratio <= 1.10; tiny and large "
        "within 5 %)")
    add(f"{'corpus':<8}{'nested':>9}{'bare':>9}{'ratio':>8}{'bare+SHELL32':>14}")
    for n in names:
        c = corpora[n]["nested"]
        add(f"{n:<8}{c['nested_ms']:>9.1f}{c['bare_loader_ms']:>9.1f}{c['ratio_to_bare']:>8.2f}"
            f"{c['bare_loader_shell32_ms']:>14.1f}")
    if "tiny" in corpora and "large" in corpora:
        tiny = corpora["tiny"]["nested"]["nested_ms"]
        large = corpora["large"]["nested"]["nested_ms"]
        add(f"large against tiny: {100.0 * (large - tiny) / tiny:+.1f} %")


def add_memory_section(add, corpora, names):
    add("4. Peak memory, MiB: working set / commit (target: parent working set <= 140)")
    add(f"{'corpus':<8}{'parent':>17}{'nested':>17}{'bare loader':>17}")
    for n in names:
        m = corpora[n]["memory"]
        add(f"{n:<8}{mib(m['parent_peak_ws']):>9.1f} /{mib(m['parent_peak_commit']):>6.1f}"
            f"{mib(m['nested_peak_ws']):>9.1f} /{mib(m['nested_peak_commit']):>6.1f}"
            f"{mib(m['bare_loader_peak_ws']):>9.1f} /{mib(m['bare_loader_peak_commit']):>6.1f}")
    large_memory = corpora.get("large", {}).get("memory", {})
    if "decode_mapped_peak_ws" in large_memory:
        add(f"decode alone of the large frame, peak working set: mapped input "
            f"{mib(large_memory['decode_mapped_peak_ws']):.1f}, read input "
            f"{mib(large_memory['decode_read_peak_ws']):.1f}")


def add_packing_section(add, corpora, names):
    add(f"5. Packing at level {DEFAULT_LEVEL}: zorble-pack pack against zstd -T0 --long=27 "
        f"--no-check on the same entry list; level {HIGH_LEVEL} by zorble-pack")
    add(f"{'corpus':<8}{'pack s':>9}{'frame MiB':>11}{'zstd s':>9}{'zstd MiB':>10}"
        f"{'speed':>7}{'L19 s':>9}{'L19 MiB':>9}")
    for n in names:
        p = corpora[n]["pack"]
        add(f"{n:<8}{p['zorble_pack_s']:>9.2f}{mib(p['frame_bytes']):>11.2f}{p['zstd_s']:>9.2f}"
            f"{mib(p['zstd_bytes']):>10.2f}{p['zstd_s'] / p['zorble_pack_s']:>7.2f}"
            f"{p['level19_s']:>9.2f}{mib(p['level19_frame_bytes']):>9.2f}")
    add("(speed: zstd's time over zorble-pack's; >= 1.00 meets the target)")


def add_growth_section(add, growth):
    add("6. Cost growth of the parent end to end with copies of the real tree")
    add(f"{'copies':<8}{'files':>7}{'MiB':>9}{'ms':>10}{'ms/file':>9}{'ms/MiB':>8}"
        f"{'vs 1x':>7}")
    base = growth["tree"]["ms"]
    for label, key in (("1x", "tree"), ("2x", "tree2x"), ("4x", "tree4x")):
        g = growth[key]
        add(f"{label:<8}{g['files']:>7}{mib(g['bytes']):>9.1f}{g['ms']:>10.1f}"
            f"{g['ms'] / g['files']:>9.2f}{g['ms'] / mib(g['bytes']):>8.2f}"
            f"{g['ms'] / base:>7.2f}")


def program_mode_lines(results):
    lines = []
    add = lines.append
    if not results.get("corpora"):
        add(f"Zorble Onefile benchmark under Wine, program mode only: medians of {results['runs']} "
            f"runs after one warm-up ({results['slow_runs']} on the real tree)")
        add(f"machine: {results['machine']}")
        add("")
    add("7. Program mode against DLL mode, the same application and corpus: parent end to end "
        "and time to the application's first instruction, ms (expected: equal within noise)")
    add(f"{'corpus':<8}{'DLL end':>9}{'prog end':>10}{'ratio':>7}{'DLL 1st':>9}{'prog 1st':>10}"
        f"{'ratio':>7}")
    for name, r in results["program_mode"].items():
        add(f"{name:<8}{r['dll']['parent_ms']:>9.1f}{r['program']['parent_ms']:>10.1f}"
            f"{r['parent_ms_ratio']:>7.2f}{r['dll']['first_ms']:>9.1f}"
            f"{r['program']['first_ms']:>10.1f}{r['first_ms_ratio']:>7.2f}")
    add("(1st: from the user's CreateProcessW to run_code, or to the program's entry)")
    return lines


def progress_lines(results):
    progress = results["progress"]
    lines = [f"Zorble Onefile benchmark under Wine, progress display only: medians of "
             f"{results['runs']} runs after one warm-up ({results['slow_runs']} on the real tree)",
             f"machine: {results['machine']}; display: {progress['display'] or 'none'}, "
             "windows in Wine's virtual desktop", "",
             "9. --progress auto against never, the same corpus, started in turn: end to end "
             "and to run_code, ms (target: tree ratio <= 1.02, tiny equal within noise)",
             f"{'corpus':<8}{'never end':>10}{'auto end':>10}{'ratio':>7}{'never 1st':>10}"
             f"{'auto 1st':>10}{'ratio':>7}"]
    for name in ("tiny", "tree"):
        r = progress[name]
        lines.append(f"{name:<8}{r['never']['parent_ms']:>10.1f}{r['auto']['parent_ms']:>10.1f}"
                     f"{r['parent_ms_ratio']:>7.2f}{r['never']['first_ms']:>10.1f}"
                     f"{r['auto']['first_ms']:>10.1f}{r['first_ms_ratio']:>7.2f}")
    return lines


def cache_lines(results):
    lines = []
    add = lines.append
    cache = results["cache"]
    if not results.get("corpora"):
        add(f"Zorble Onefile benchmark under Wine, cache mode only: medians of {results['runs']} "
            f"runs after one warm-up ({results['slow_runs']} on the real tree)")
        add(f"machine: {results['machine']}")
        add("")
    add("8. Cache mode, time to run_code, ms")
    add("warm: the cache filled, against two bare starts and one query of every entry "
        "(target: ratio <= 1.20)")
    add(f"{'corpus':<8}{'files':>7}{'MiB':>9}{'warm':>9}{'2 starts':>10}{'query':>8}"
        f"{'ref':>9}{'ratio':>8}")
    for n, c in cache.items():
        add(f"{n:<8}{c['files']:>7}{mib(c['bytes']):>9.1f}{c['warm_ms']:>9.1f}"
            f"{c['two_starts_ms']:>10.1f}{c['query_ms']:>8.1f}{c['reference_ms']:>9.1f}"
            f"{c['warm_ratio']:>8.2f}")
    add("cold: the cache removed before each start, against fresh mode (target: ratio <= 1.10)")
    add(f"{'corpus':<8}{'cold':>9}{'fresh':>9}{'ratio':>8}{'cold end':>10}{'fresh end':>11}")
    for n, c in cache.items():
        add(f"{n:<8}{c['cold_ms']:>9.1f}{c['fresh_ms']:>9.1f}{c['cold_ratio']:>8.2f}"
            f"{c['cold_end_ms']:>10.1f}{c['fresh_end_ms']:>11.1f}")
    add("(end: to the launcher's own end; fresh mode removes its directory there, cache mode "
        "keeps it)")
    return lines


def machine_description():
    cores = os.cpu_count()
    with open("/proc/meminfo") as meminfo:
        total_kib = int(meminfo.readline().split()[1])
    wine = subprocess.run(["wine", "--version"], stdout=subprocess.PIPE,
                          check=False).stdout.decode().strip()
    return f"{cores} cores, {total_kib / MIB:.1f} GiB memory, {wine}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench-bin", required=True, help="folder of the bench programs")
    parser.add_argument("--packer", required=True, help="the native zorble-pack")
    parser.add_argument("--out", required=True, help="folder for corpora, bundles, results")
    parser.add_argument("--previous", default="",
                        help="folder with the previous stub and packer (scripts/previous-build)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--slow-runs", type=int, default=5, help="runs on the real tree")
    parser.add_argument("--growth-runs", type=int, default=3,
                        help="runs on the 2x and 4x copies (20 s each for 4x)")
    parser.add_argument("--only", choices=ONLY_ITEMS,
                        help="run one item alone; its figures go to results-ITEM.json")
    parser.add_argument("--items", default="1,2,3,4,5,6,7,8",
                        help="the table's items to measure, by number (e.g. 3 for the nested "
                             "start alone, 7 program mode against DLL mode, 8 the cache); "
                             "default all")
    parser.add_argument("--stub", help="the launcher stub to pack with (default: the packer's)")
    parser.add_argument("--table-only", action="store_true",
                        help="print the table of an earlier results.json")
    arguments = parser.parse_args()
    results_name = f"results-{arguments.only}.json" if arguments.only else "results.json"
    results_path = os.path.join(arguments.out, results_name)
    if arguments.table_only:
        with open(results_path) as source:
            print(format_table(json.load(source)))
        return
    arguments.items = {int(item) for item in arguments.items.split(",") if item.strip()}
    bench = Bench(arguments)
    bench.results["machine"] = machine_description()
    started = time.monotonic()
    if arguments.only == "program-mode":
        bench.measure_program_mode()
    elif arguments.only == "cache":
        bench.measure_caches()
    elif arguments.only == "progress":
        bench.measure_progress()
    else:
        bench.run()
    bench.results["wall_s"] = time.monotonic() - started
    with open(results_path, "w") as sink:
        json.dump(bench.results, sink, indent=1)
    print(format_table(bench.results))
    print(f"\nwhole run: {bench.results['wall_s'] / 60:.1f} min; figures and every run: "
          f"{os.path.relpath(results_path)}")


if __name__ == "__main__":
    main()
