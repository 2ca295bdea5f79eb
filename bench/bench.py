#!/usr/bin/env python3
"""Runs every benchmark of scripts/bench and prints one table.

Started by scripts/bench, which builds the programs, prepares the Wine
prefix and session and a virtual display, and passes the paths through the
environment. Every figure is a median over repetitions (or a total over many
operations divided by their number, where one operation is below the clock's
resolution); the machine is shared, so only the ratios mean much.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.environ["KESTRELON_ROOT"]
BUILD = os.path.join(ROOT, "build")
BENCH = os.path.join(BUILD, "bench")
NATIVE_BENCH = os.path.join(BUILD, "bench-native", "bench", "iso2022jp_bench")
PREFIX = os.environ["WINEPREFIX"]
WINDIR = os.path.join(PREFIX, "drive_c", "windows")
TICK_MS = 1000.0 / os.sysconf("SC_CLK_TCK")

rows = []   # (benchmark, unit, ours, reference, ratio)
notes = []


def row(name, unit, ours, reference):
    # No ratio against nothing: an idle reference may use no CPU at all.
    ratio = ours / reference if reference else float("nan")
    rows.append((name, unit, ours, reference, ratio))


def note(text):
    notes.append(text)


def say(text):
    print("bench: " + text, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- processes

def spawn(argv, stdout=subprocess.DEVNULL):
    """Runs argv to its end; returns (wall seconds, CPU seconds, exit code).

    The CPU time is the child's own and that of the children it waited for
    (wait4's resource usage), so a program that starts helpers pays for them.
    """
    devnull = os.open(os.devnull, os.O_RDWR)
    out = devnull if stdout == subprocess.DEVNULL else stdout
    actions = [(os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, out, 1),
               (os.POSIX_SPAWN_DUP2, devnull, 2)]
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    os.close(devnull)
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def wine(*args):
    return ["wine"] + list(args)


def proc_pids(match):
    """Linux processes of this prefix whose command line contains match."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if match in cmdline and ("WINEPREFIX=" + PREFIX).encode() in environ:
            found.append(int(entry))
    return found


def wineserver_pid():
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if ("WINEPREFIX=" + PREFIX).encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def cpu_ms(pid):
    """CPU time of a process in milliseconds, summed over its threads from
    the scheduler's nanosecond count (/proc/PID/task/*/schedstat), or from
    utime + stime in clock ticks where that is missing."""
    total, found = 0, False
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
                    found = True
            except OSError:
                continue
    except OSError:
        pass
    if found:
        return total / 1e6
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of the file; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) * TICK_MS


def memory_kb(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def median(values):
    return statistics.median(values)


# ------------------------------------------------------- 1. probe cost

def probe_in_process(probe_bench, probes, raw):
    """probe_bench's timed probes of 127.0.0.1 in one process: the walls of
    each probe (ms), the CPU of the process, of wineserver and of Wine's
    device processes (winedevice.exe, where Wine's echo API sends) around
    the probes alone, and the program's totals."""
    say(f"probe: {'raw-socket probe' if raw else 'PingHost'} x {probes}")
    server = wineserver_pid()
    argv = wine(probe_bench, str(probes), "127.0.0.1", "--wait") + (["--raw"] if raw else [])
    # The program waits before and after its probes, so that the CPU time of
    # all its threads and of the servers is read around the probes alone.
    process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = []

    def read_until(word):
        for line in process.stdout:
            lines.append(line)
            if line.strip() == word:
                return
        raise SystemExit("probe_bench ended early:\n" + "".join(lines))

    def devices():
        return sum(cpu_ms(pid) for pid in proc_pids("winedevice.exe"))

    read_until("ready")
    pid = wait_pid("probe_bench.exe")
    process_before, server_before, device_before = cpu_ms(pid), cpu_ms(server), devices()
    process.stdin.write("go\n")
    process.stdin.flush()
    read_until("done")
    measured = {"process_ms": cpu_ms(pid) - process_before,
                "server_ms": cpu_ms(server) - server_before,
                "device_ms": devices() - device_before}
    process.stdin.write("end\n")
    process.stdin.flush()
    lines.extend(process.stdout)
    process.wait()
    walls = []
    total = None
    for line in lines:
        parts = line.split()
        if parts and parts[0] == "probe":
            walls.append(int(parts[1]) / 1000.0)
        elif parts and parts[0] == "total":
            total = [int(p) for p in parts[1:]]
    if total is None or total[1] != probes:
        raise SystemExit("probe_bench: not every probe was answered:\n" + "".join(lines))
    measured.update(walls=walls, total=total)
    return measured


def bench_probe(quick):
    probes = 20 if quick else 300
    processes = 10 if quick else 100
    starts = 3 if quick else 20
    probe_bench = os.path.join(BENCH, "probe_bench.exe")
    server = wineserver_pid()

    say("probe: Wine process start")
    # One start first, untimed: Wine maps its libraries once.
    spawn(wine(probe_bench, "0"))
    start_walls, start_cpus = [], []
    server_before = cpu_ms(server)
    for _ in range(starts):
        wall, cpu, _ = spawn(wine(probe_bench, "0"))
        start_walls.append(wall)
        start_cpus.append(cpu)
    server_start_ms = (cpu_ms(server) - server_before) / starts

    ours = probe_in_process(probe_bench, probes, raw=False)
    old = probe_in_process(probe_bench, probes, raw=True)
    ours_wall = median(ours["walls"])
    ours_cpu = ours["process_ms"] / probes
    server_share = ours["server_ms"] / probes
    device_share = ours["device_ms"] / probes
    ours_cpu_all = ours_cpu + server_share + device_share
    old_cpu_all = (old["process_ms"] + old["server_ms"] + old["device_ms"]) / probes
    total = ours["total"]

    say(f"probe: ping -c 1 and fping -c 1, {processes} processes each")
    refs = {}
    for name, argv in (("ping -c 1", ["ping", "-c", "1", "-q", "127.0.0.1"]),
                       ("fping -c 1", ["fping", "-c", "1", "-q", "127.0.0.1"])):
        spawn(argv)
        results = [spawn(argv) for _ in range(processes)]
        if any(r[2] != 0 for r in results):
            raise SystemExit(f"{name}: a probe of 127.0.0.1 failed")
        refs[name] = (median([r[0] for r in results]) * 1000, median([r[1] for r in results]) * 1000)
    say(f"probe: fping -C {probes} in one process")
    _, cpu, code = spawn(["fping", "-C", str(probes), "-q", "-p", "10", "127.0.0.1"])
    if code != 0:
        raise SystemExit("fping -C: a probe of 127.0.0.1 failed")
    fping_many_cpu = cpu * 1000 / probes

    for name in ("ping -c 1", "fping -c 1"):
        row(f"probe wall per probe: PingHost in process | {name}", "ms", ours_wall, refs[name][0])
    row("probe wall per probe: PingHost (echo API) | raw-socket probe", "ms", ours_wall,
        median(old["walls"]))
    for name in ("ping -c 1", "fping -c 1"):
        row(f"probe CPU per probe: PingHost + Wine's servers | {name}", "ms", ours_cpu_all,
            refs[name][1])
    row(f"probe CPU per probe: PingHost + Wine's servers | fping -C {probes}", "ms", ours_cpu_all,
        fping_many_cpu)
    row("probe CPU per probe: PingHost (echo API) | raw-socket probe, both + Wine's servers", "ms",
        ours_cpu_all, old_cpu_all)
    start_wall = median(start_walls) * 1000
    start_cpu = median(start_cpus) * 1000 + server_start_ms
    row("probe wall, one Wine process per probe | ping -c 1", "ms", start_wall + ours_wall,
        refs["ping -c 1"][0])
    row("probe CPU, one Wine process per probe | ping -c 1", "ms", start_cpu + ours_cpu_all,
        refs["ping -c 1"][1])
    note(f"probe: PingHost CPU per probe = {ours_cpu:.3f} ms in the process (all its threads, "
         f"from the scheduler, over {probes} probes; GetProcessTimes said "
         f"{total[3] / 1000.0 / probes:.3f} ms in clock ticks) + {server_share:.3f} ms in "
         f"wineserver + {device_share:.3f} ms in winedevice.exe, where Wine's echo API does its "
         f"work (together: Wine's servers); wall is the median of "
         f"QueryPerformanceCounter around each probe. The raw-socket probe is the one of "
         f"earlier versions (bench/raw_socket_probe.cpp, which Windows grants administrators "
         f"only), measured the same way: {median(old['walls']):.3f} ms wall, "
         f"{old['process_ms'] / probes:.3f} + {old['server_ms'] / probes:.3f} + "
         f"{old['device_ms'] / probes:.3f} ms CPU. The references' CPU is their process's "
         f"user + system time (wait4), median of {processes}.")
    note(f"probe: a Wine process start (the monitor pays it once, not per probe) costs "
         f"{start_wall:.1f} ms wall and {start_cpu:.1f} ms CPU (median of {starts}, wineserver's "
         f"share included); the 'one Wine process per probe' rows add it to each probe.")


# ---------------------------------------------------- 2. ISO-2022-JP

ESC_JIS = b"\x1b$B"
ESC_ASCII = b"\x1b(B"


def sjis_of(j1, j2):
    """Shift-JIS pair of the JIS X 0208 code (j1, j2), by the arithmetic."""
    s1 = ((j1 + 1) >> 1) + (0x70 if j1 <= 0x5E else 0xB0)
    if j1 & 1:
        s2 = j2 + (0x20 if j2 >= 0x60 else 0x1F)
    else:
        s2 = j2 + 0x7E
    return bytes((s1, s2))


def converters(work):
    ours = [NATIVE_BENCH, "convert"]
    return {
        "ours": lambda src, dst: ours + [src, dst],
        "iconv": lambda src, dst: ["sh", "-c", 'exec iconv -f CP932 -t ISO-2022-JP "$0" > "$1"',
                                   src, dst],
        "nkf": lambda src, dst: ["sh", "-c", 'exec nkf -j -S -x -m0 "$0" > "$1"', src, dst],
    }


def agreed_characters(work):
    """JIS X 0208 code points that all three converters turn into the same bytes."""
    codes = [(j1, j2) for j1 in range(0x21, 0x7F) for j2 in range(0x21, 0x7F)]
    source = os.path.join(work, "one-per-line.txt")
    with open(source, "wb") as f:
        f.write(b"".join(sjis_of(j1, j2) + b"\n" for j1, j2 in codes))
    outputs = {}
    for name, command in converters(work).items():
        target = os.path.join(work, f"one-per-line.{name}")
        if name == "iconv":
            # -c: leave out what it cannot convert, so that one gap does not end the run.
            subprocess.run(["sh", "-c", 'iconv -c -f CP932 -t ISO-2022-JP "$0" > "$1"',
                            source, target], stderr=subprocess.DEVNULL)
        else:
            subprocess.run(command(source, target), stderr=subprocess.DEVNULL)
        with open(target, "rb") as f:
            outputs[name] = f.read().split(b"\n")
    agreed, differing = [], {"ours": [], "iconv": [], "nkf": []}
    for i, (j1, j2) in enumerate(codes):
        expected = ESC_JIS + bytes((j1, j2)) + ESC_ASCII
        ok = True
        for name in outputs:
            got = outputs[name][i] if i < len(outputs[name]) else b""
            if got != expected:
                differing[name].append((j1, j2))
                ok = False
        if ok:
            agreed.append((j1, j2))
    return agreed, differing, len(codes)


def jis_character(code):
    """The character of a JIS X 0208 code, or '' where the standard has none."""
    try:
        return (ESC_JIS + bytes(code) + ESC_ASCII).decode("iso2022_jp")
    except UnicodeDecodeError:
        return ""


def rows_of(codes):
    """Compact list of the JIS rows (ku) that hold codes, e.g. '2, 9-15, 85-94'."""
    kus = sorted({j1 - 0x20 for j1, _ in codes})
    ranges, start = [], None
    for i, ku in enumerate(kus):
        if start is None:
            start = ku
        if i + 1 == len(kus) or kus[i + 1] != ku + 1:
            ranges.append(str(start) if start == ku else f"{start}-{ku}")
            start = None
    return ", ".join(ranges)


def make_text(agreed, size, path):
    """Deterministic mixed Japanese text: kanji words, kana runs, symbols,
    ASCII words and numbers, CR LF lines of 20 to 70 characters."""
    rng = random.Random(9)
    kanji = [sjis_of(*c) for c in agreed if c[0] >= 0x30]
    hiragana = [sjis_of(*c) for c in agreed if c[0] == 0x24]
    katakana = [sjis_of(*c) for c in agreed if c[0] == 0x25]
    symbols = [sjis_of(*c) for c in agreed if c[0] in (0x21, 0x22, 0x23)]
    words = [b"host", b"server", b"ping", b"10.0.0.1", b"mail", b"OK", b"NG", b"Kestrelon",
             b"(retry)", b"2026/12/16", b"09:05:03", b"-", b"#", b"="]
    parts = []
    total = 0
    while total < size:
        line = []
        length = rng.randint(20, 70)
        used = 0
        while used < length:
            kind = rng.random()
            if kind < 0.35:
                token = b"".join(rng.choice(kanji) for _ in range(rng.randint(1, 4)))
            elif kind < 0.6:
                token = b"".join(rng.choice(hiragana) for _ in range(rng.randint(1, 6)))
            elif kind < 0.72:
                token = b"".join(rng.choice(katakana) for _ in range(rng.randint(2, 6)))
            elif kind < 0.8:
                token = rng.choice(symbols)
            elif kind < 0.9:
                token = rng.choice(words) + b" "
            else:
                token = str(rng.randint(0, 99999)).encode() + b" "
            line.append(token)
            used += len(token)
        text = b"".join(line) + b"\r\n"
        parts.append(text)
        total += len(text)
    data = b"".join(parts)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def bench_iso2022jp(quick):
    reps = 3 if quick else 15
    size = (1 if quick else 4) << 20
    work = tempfile.mkdtemp(prefix="kbn-iso-")
    try:
        say("iso2022jp: the characters the three converters agree on")
        agreed, differing, candidates = agreed_characters(work)
        text = os.path.join(work, "text.sjis")
        length = make_text(agreed, size, text)
        say(f"iso2022jp: {length} bytes of text, {reps} runs per converter")
        outputs, speeds, wall_speeds = {}, {}, {}
        commands = converters(work)
        for name, command in commands.items():
            target = os.path.join(work, f"text.{name}")
            spawn(command(text, target))
            walls, cpus = [], []
            for _ in range(reps):
                wall, cpu, code = spawn(command(text, target))
                if code != 0:
                    raise SystemExit(f"iso2022jp: {name} failed on the text")
                walls.append(wall)
                cpus.append(cpu)
            # By CPU time: on a shared machine the wall time mostly says how
            # long the process waited for a core.
            speeds[name] = length / median(cpus) / 1e6
            wall_speeds[name] = length / median(walls) / 1e6
            with open(target, "rb") as f:
                outputs[name] = f.read()
        inproc = subprocess.run([NATIVE_BENCH, "time", text, str(reps)], capture_output=True,
                                text=True, check=True).stdout.split()
        inproc_speed = length / (median([int(v) for v in inproc]) / 1e6) / 1e6
        for name in ("iconv", "nkf"):
            row(f"ISO-2022-JP, file to file, per CPU s: ConvertToIso2022Jp | {name}", "MB/s",
                speeds["ours"],
                speeds[name])
            if outputs["ours"] == outputs[name]:
                note(f"iso2022jp: output of ConvertToIso2022Jp and {name} byte-identical "
                     f"({len(outputs['ours'])} bytes)")
            else:
                a, b = outputs["ours"], outputs[name]
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                note(f"iso2022jp: output of ConvertToIso2022Jp and {name} DIFFER from byte {at}: "
                     f"{a[at:at + 12]!r} against {b[at:at + 12]!r}")
        note(f"iso2022jp: text of {length} bytes (CR LF lines of kanji, kana, full-width symbols "
             f"and ASCII) from the {len(agreed)} of {candidates} JIS X 0208 codes (rows 1-94) that "
             f"all three convert alike. Each converter ran as a process reading the file and "
             f"writing another; MB/s = input bytes / median CPU time (user + system) of "
             f"{reps} runs. By wall time: ours {wall_speeds['ours']:.1f}, iconv "
             f"{wall_speeds['iconv']:.1f}, nkf {wall_speeds['nkf']:.1f} MB/s. In memory, without "
             f"process and file, ConvertToIso2022Jp makes {inproc_speed:.0f} MB/s of CPU time.")
        for name, label in (("iconv", "iconv"), ("nkf", "nkf"), ("ours", "ConvertToIso2022Jp")):
            codes = differing[name]
            if not codes:
                note(f"iso2022jp: {label} converts all {candidates} codes as the others do.")
                continue
            assigned = [c for c in codes if jis_character(c)]
            text_of = "".join(jis_character(c) for c in assigned[:12])
            note(f"iso2022jp: left out because {label} does not give ESC $ B, the code, ESC ( B: "
                 f"{len(codes)} codes in rows {rows_of(codes)}; {len(codes) - len(assigned)} of "
                 f"them have no character in JIS X 0208 (its gaps, and the rows where code page "
                 f"932 keeps vendor characters, which ConvertToIso2022Jp and nkf pass on by "
                 f"the arithmetic and iconv refuses), {len(assigned)} have one"
                 + (f" ({text_of}: code page 932 maps them to other Unicode characters than "
                    f"ISO-2022-JP does, so iconv cannot take them across)" if assigned else "")
                 + ".")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return differing


# ------------------------------------------------------ 3. event log

def bench_event_log(quick):
    threads = 4
    lines = 400 if quick else 4000
    reps = 1 if quick else 7
    path = "C:\\kestrelon-bench\\events.log"
    os.makedirs(os.path.join(PREFIX, "drive_c", "kestrelon-bench"), exist_ok=True)
    say(f"event log: {lines} lines from {threads} threads and from one loop, {reps} times")
    out = subprocess.run(wine(os.path.join(BENCH, "event_log_bench.exe"), str(threads), str(lines),
                              str(reps), path), capture_output=True, text=True).stdout
    log_rates, plain_rates = [], []
    for line in out.splitlines():
        parts = line.split()
        if not parts or parts[0] != "rep":
            continue
        log_us, plain_us, log_bytes, plain_bytes, line_bytes = (int(p) for p in parts[1:])
        if log_bytes != lines * line_bytes or plain_bytes != lines * line_bytes:
            raise SystemExit(f"event log: lines lost or torn ({log_bytes}, {plain_bytes} bytes "
                             f"for {lines} lines of {line_bytes})")
        log_rates.append(lines / (log_us / 1e6))
        plain_rates.append(lines / (plain_us / 1e6))
    if len(log_rates) != reps:
        raise SystemExit(f"event_log_bench failed:\n{out}")
    row(f"event log: EventLog::Write x {threads} threads | one open, WriteFile loop",
        "lines/s", median(log_rates), median(plain_rates))
    note(f"event log: {lines} lines per run, median of {reps} runs; every run's file held every "
         f"line whole.")


# ------------------------------------------------------- 4. idle cost

def write_ini(entries, encoding="cp932"):
    text = "[Kestrelon]\r\n" + "".join(f"{k}={v}\r\n" for k, v in entries)
    with open(os.path.join(WINDIR, "Kestrelon.ini"), "wb") as f:
        f.write(text.encode(encoding))


def winrun(*args):
    return subprocess.run([os.path.join(ROOT, "scripts", "winrun")] + list(args),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def service_installed():
    return subprocess.run(wine("sc.exe", "query", "Kestrelon"), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def wait_pid(match, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        pids = proc_pids(match)
        if pids:
            return pids[0]
        time.sleep(0.2)
    raise SystemExit(f"idle: no process {match} appeared")


def bench_idle(quick):
    minute = 5 if quick else 60
    settle = 2 if quick else 5
    exe = os.path.join(BUILD, "Kestrelon.exe")
    logdir = os.path.join(PREFIX, "drive_c", "kestrelon-bench")
    os.makedirs(logdir, exist_ok=True)
    log = os.path.join(logdir, "idle.log")
    if os.path.exists(log):
        os.remove(log)
    # The first pass is an hour away: the whole measured minute is interval wait.
    write_ini([("HostName", "127.0.0.1"), ("CheckCount", "3600"), ("TimeOut", "1000"),
               ("Retry", "2"), ("MsgBox", "0"), ("Log", "1"),
               ("LogFileName", "C:\\kestrelon-bench\\idle.log")])
    if service_installed():
        winrun(exe, "-d")
    say(f"idle: service, tray edition and a bare Wine process, {minute} s")
    if winrun(exe, "-a") != 1 or winrun(exe, "-s") != 1:
        raise SystemExit("idle: the service could not be installed and started")
    started = []
    try:
        for program in ("Kestrelon9x.exe", "idle_waiter.exe"):
            path = os.path.join(BUILD if program.startswith("K") else BENCH, program)
            started.append(subprocess.Popen(wine(path), stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        pids = {"service": wait_pid("Kestrelon.exe"), "tray": wait_pid("Kestrelon9x.exe"),
                "waiter": wait_pid("idle_waiter.exe")}
        server = wineserver_pid()
        time.sleep(settle)
        before = {k: cpu_ms(p) for k, p in pids.items()}
        server_before = cpu_ms(server)
        start = time.perf_counter()
        time.sleep(minute)
        elapsed = time.perf_counter() - start
        per_minute = 60.0 / elapsed
        cpu = {k: (cpu_ms(p) - before[k]) * per_minute for k, p in pids.items()}
        server_cpu = (cpu_ms(server) - server_before) * per_minute
        memory = {k: memory_kb(p) for k, p in pids.items()}
    finally:
        for process in started:
            process.kill()
            process.wait()
        winrun(exe, "-e")
        winrun(exe, "-d")
    with open(log, "rb") as f:
        events = f.read().decode("cp932", "replace")
    if "Kestrelon実行開始" not in events or "ホスト無応答" in events:
        raise SystemExit("idle: the service's log does not show an idle run:\n" + events)
    for name, label in (("service", "Kestrelon service"), ("tray", "Kestrelon9x")):
        row(f"idle CPU per minute: {label} | idle Wine process", "ms", cpu[name], cpu["waiter"])
        row(f"idle VmRSS: {label} | idle Wine process", "MB", memory[name]["VmRSS"] / 1024,
            memory["waiter"]["VmRSS"] / 1024)
        row(f"idle VmHWM: {label} | idle Wine process", "MB", memory[name]["VmHWM"] / 1024,
            memory["waiter"]["VmHWM"] / 1024)
    note(f"idle: CPU from the scheduler (all threads of each Wine process) over {elapsed:.0f} s, "
         f"scaled to a minute, measured {settle} s after the start; the three programs ran "
         f"side by side in one Wine session, whose wineserver used {server_cpu:.0f} ms of CPU per "
         f"minute meanwhile. The idle Wine process is a program that only calls Sleep(INFINITE).")


# ------------------------------------------------ 5. pass over ten hosts

def bench_pass(quick):
    # Last of all: it ends the Wine session of the run to start one in a
    # network namespace.
    bench_pass_of(quick, "icmp")
    # The same over entries that mix ICMP echo, TCP connects over IPv4 and
    # IPv6 and a name with only an IPv6 address (pass_netns.sh).
    bench_pass_of(quick, "mixed")


def bench_pass_of(quick, mode):
    passes = 1 if quick else 3
    timeout = 200 if quick else 500
    retry = 1
    kind = "" if mode == "icmp" else " of ICMP, TCP and IPv6 entries"
    say(f"pass: {passes} pass(es) over ten hosts{kind}, 3 silent, TimeOut={timeout} Retry={retry}")
    result = subprocess.run(["bash", os.path.join(ROOT, "bench", "pass_netns.sh"), str(passes),
                             str(timeout), str(retry), mode], capture_output=True, text=True)
    durations, calls = [], []
    for line in result.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == "pass":
            durations.append(int(parts[2]) / 1e6)
        elif parts and parts[0] == "call":
            calls.append([int(p) for p in parts[1:]])
        elif parts and parts[0] == "silent":
            silent_slots = {int(p) for p in parts[1:]}
    if len(durations) != passes or "stopped" not in result.stdout:
        raise SystemExit(f"pass: the run failed:\n{result.stdout}\n{result.stderr}")
    hosts = 10
    silent = len(silent_slots)
    counted = [c for c in calls if c[0] <= passes]
    lost = [c for c in counted if c[1] not in silent_slots and c[4] == 0]
    heard = [c for c in counted if c[1] in silent_slots and c[4] != 0]
    silent_ms = [(c[3] - c[2]) / 1000 for c in counted if c[1] in silent_slots]
    answer_ms = [(c[3] - c[2]) / 1000 for c in counted if c[1] not in silent_slots and c[4]]
    # A silent probe waits two time-outs; one that ended clearly sooner was
    # ended by a datagram from elsewhere.
    early = [v for v in silent_ms if v < 1.8 * timeout]
    if heard:
        raise SystemExit(f"pass: a host with nobody behind it answered:\n{result.stdout}")
    # The service build waits one time-out before every request, and a
    # silent request waits one more for its answer.
    implied = (silent * (retry + 1) * 2 + (hosts - silent)) * timeout / 1000.0
    row(f"pass over {hosts} hosts{kind} ({silent} silent): measured | implied", "s",
        median(durations), implied)
    note(f"pass{kind}: implied = silent x (Retry+1) x 2 x TimeOut + answering x TimeOut = "
         f"{silent} x {retry + 1} x 2 x {timeout} ms + {hosts - silent} x {timeout} ms = "
         f"{implied:.2f} s: the service waits one TimeOut before every request and a silent "
         f"request waits one more; answering hosts' round trips are near 0. Median of {passes} "
         f"pass(es), timed in the program from the first probe of the pass to the return of "
         f"the last.")
    note(f"pass{kind}: per probe, median {median(answer_ms):.0f} ms for an answering host and "
         f"{median(silent_ms):.0f} ms for a silent one (implied {timeout} and {2 * timeout}); "
         f"{len(early)} of {len(silent_ms)} silent probes ended early and {len(lost)} of "
         f"{len(counted) - len(silent_ms)} probes of answering hosts got no answer. The "
         f"echo API waits for the reply to its own request within the time-out; ICMP "
         f"messages about other requests (such as the host unreachable report the probing "
         f"side's own stack sends about 3 s after a request to an address nobody holds) do "
         f"not end it.")


# ------------------------------------------- 8. soak of the real service

def bench_service_soak(quick):
    # Last, like the pass: it ends the Wine session of the run to start one
    # in a network namespace.
    seconds = int(os.environ.get("KESTRELON_SERVICE_SOAK_SECONDS", "20" if quick else "3600"))
    flap = 3
    say(f"service soak: the Kestrelon service, CheckCount 1, a host flapping every {flap} s, "
        f"failure mails, {seconds} s after the warm-up")
    result = subprocess.run(["bash", os.path.join(ROOT, "bench", "service_soak.sh"), str(seconds),
                             str(flap)], capture_output=True, text=True)
    samples, counts = {"start": [], "end": []}, {}
    for line in result.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == "sample" and len(parts) == 11 and parts[1] in samples:
            samples[parts[1]].append([int(p) for p in parts[2:]])
        elif parts and parts[0] == "outages":
            counts = {parts[i]: int(parts[i + 1]) for i in range(0, len(parts) - 1, 2)}
    if not samples["start"] or not samples["end"] or not counts:
        raise SystemExit(f"service soak: the run failed:\n{result.stdout}\n{result.stderr}")
    # The least of each figure over the samples at each end: what a pass or
    # a mail holds for a moment is not what stays.
    start, end = ([min(column) for column in zip(*samples[k])] for k in ("start", "end"))
    if len({s[0] for s in samples["start"] + samples["end"]}) != 1 or counts.get("starts") != 1:
        raise SystemExit(f"service soak: the service process changed during the run:\n"
                         f"{result.stdout}")
    # pid, handles, fresh handle, PrivateUsage, PagefileUsage, working set,
    # VmRSS, VmData, fds
    counted = start[1] > 0 and end[1] > 0
    handles = (end[1], start[1]) if counted else (end[2], start[2])
    private_usage = start[3] > 0 and end[3] > 0
    private = (end[3], start[3]) if private_usage else (end[4], start[4])
    label = f"service soak {seconds} s, Kestrelon service"
    row(f"{label}: handles at end | at start", "count", handles[0], handles[1])
    row(f"{label}: private bytes at end | at start", "MB", private[0] / 2**20, private[1] / 2**20)
    row(f"{label}: VmRSS at end | at start", "MB", end[6] / 1024, start[6] / 1024)
    note(f"service soak: Kestrelon.exe installed (-a) and started (-s) under Wine's service "
         f"manager in a network namespace of its own, CheckCount 1, TimeOut 300, Retry 0, "
         f"against a veth peer whose link went down and up every {flap} s, a failure mail "
         f"per outage to a Postfix inside the namespace (ErrLog on, Log on). Measured once the "
         f"first outage, its mail and the answer after it were through, and {seconds} s later "
         f"(KESTRELON_SERVICE_SOAK_SECONDS; an hour for the real soak): "
         f"{counts.get('outages', 0)} outages, {counts.get('answers', 0)} answers again, "
         f"{counts.get('mails', 0)} mails delivered in all, one service process throughout. "
         f"From outside the process (bench/process_counts.exe): "
         + ("GetProcessHandleCount" if counted else
            "Wine counts no handles (GetProcessHandleCount gives 0), so the handle row is the "
            "value / 4 of a handle duplicated into the service and closed there at once: "
            "slots are given out lowest free first, so it grows with a leak")
         + "; private bytes are GetProcessMemoryInfo's "
         + ("PrivateUsage" if private_usage else
            "PagefileUsage, since Wine leaves PrivateUsage 0")
         + f"; VmRSS from /proc/PID/status of the Wine process. Each figure is the least of "
         f"five samples half a second apart at each end (a pass or a mail holds a socket for "
         f"a moment). Also from /proc: VmData {start[7] / 1024:.1f} -> {end[7] / 1024:.1f} MB, "
         f"open file descriptors {start[8]} -> {end[8]} (Wine's files and sockets). Goal: "
         f"flat, ratio 1.")


# ------------------------------------------------------- 7. stop latency

def bench_stop(quick):
    reps = 3 if quick else 15
    say(f"stop: the monitor thread's end after a stop in each state, {reps} times each")
    for program, label in (("stop_bench.exe", "Kestrelon"), ("stop_bench_tray.exe", "Kestrelon9x")):
        out = subprocess.run(wine(os.path.join(BENCH, program), str(reps)), capture_output=True,
                             text=True).stdout
        states = [line.split() for line in out.splitlines() if line.startswith("state ")]
        if not states:
            raise SystemExit(f"stop_bench failed:\n{out}")
        for _, state, ours_us, floor_us in states:
            row(f"stop latency, {label}, {state}: thread end | event wake", "ms",
                int(ours_us) / 1000, int(floor_us) / 1000)
    seconds = int(os.environ.get("KESTRELON_SOAK_SECONDS", "5" if quick else "60"))
    say(f"soak: {seconds} s of a flapping host, restarted every second")
    out = subprocess.run(wine(os.path.join(BENCH, "stop_bench.exe"), "soak", str(seconds)),
                         capture_output=True, text=True).stdout
    soak = {line.split()[1]: [int(v) for v in line.split()[2:]] for line in out.splitlines()
            if line.startswith("soak ")}
    if "handles" not in soak or "private" not in soak:
        raise SystemExit(f"stop_bench soak failed:\n{out}")
    row(f"soak {seconds} s, Kestrelon monitor: handles at end | at start", "count",
        soak["handles"][1], soak["handles"][0])
    row(f"soak {seconds} s, Kestrelon monitor: private bytes at end | at start", "MB",
        soak["private"][1] / 2**20, soak["private"][0] / 2**20)
    note(f"soak: the service build's monitor in one process for {seconds} s against a host that "
         f"answers every other probe (CheckCount 0, a line per change), started and stopped "
         f"every second as the tray's 停止 and 開始 do; measured after the first second and at "
         f"the end (KESTRELON_SOAK_SECONDS sets the length; an hour is the real soak). Where "
         f"the system counts no handles (Wine), the value of a fresh handle / 4 stands in: "
         f"slots are given out lowest first, so it grows with a leak. Goal: flat, ratio 1.")
    note(f"stop: from StopMonitor to the end of the monitor thread, median of {reps}, with "
         f"TimeOut 60000 and CheckCount 3600: waiting in the interval, in the service's probe "
         f"(its wait before sending), and in a failure box nobody answers; the reference is a "
         f"thread woken by SetEvent in the same process. Goal: within 1 s.")


# ------------------------------------------------- 6. mail over TLS

def bench_mail_tls(quick):
    runs = 2 if quick else 7
    mails = 3
    say(f"mail: {runs} runs of {mails} plain mails, then {mails} with STARTTLS and AUTH")
    result = subprocess.run(["bash", os.path.join(ROOT, "bench", "mail_tls.sh"), str(runs),
                             str(mails)], capture_output=True, text=True)
    times = {"plain": [], "secure": []}
    delivered = -1
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 7 and parts[2] == "mail":
            kind, index, micros, sent = parts[3], int(parts[4]), int(parts[5]), int(parts[6])
            if sent != 1:
                raise SystemExit(f"mail: a {kind} mail was not sent:\n{result.stdout}\n"
                                 f"{result.stderr}")
            if index == 1:
                times[kind].append(micros / 1000)
        elif parts and parts[0] == "delivered":
            delivered = int(parts[1])
    if len(times["plain"]) != runs or len(times["secure"]) != runs:
        raise SystemExit(f"mail: the run failed:\n{result.stdout}\n{result.stderr}")
    if delivered != 2 * runs * mails:
        raise SystemExit(f"mail: {delivered} mails delivered of {2 * runs * mails}")
    row("notice mail, 2nd of a process: STARTTLS + AUTH | plain", "ms", median(times["secure"]),
        median(times["plain"]))
    note(f"mail: Postfix on loopback, submission with STARTTLS and AUTH PLAIN through Dovecot "
         f"against a plain port; each mail its own connection and handshake (no session "
         f"reuse); the second mail of each process is timed, because the first pays once for "
         f"loading Schannel and the first certificate chain check; median of {runs} processes; "
         f"goal: ratio at most 2. Every mail was delivered.")


# ------------------------------------------------------------- table

def fmt(value):
    if value != value:
        return "n/a"
    if value >= 100:
        return f"{value:.0f}"
    if value >= 10:
        return f"{value:.1f}"
    if value >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def print_table():
    name_width = max(len(r[0]) for r in rows)
    header = f"{'benchmark (ours | reference)':<{name_width}}  {'unit':<7} {'ours':>10} {'reference':>10} {'ratio':>8}"
    print(header)
    print("-" * len(header))
    for name, unit, ours, reference, ratio in rows:
        ratio_text = "n/a" if ratio != ratio else f"{ratio:.3f}"
        print(f"{name:<{name_width}}  {unit:<7} {fmt(ours):>10} {fmt(reference):>10} "
              f"{ratio_text:>8}")
    print()
    for text in notes:
        print("* " + text)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true",
                        help="few repetitions and a few seconds of idle (a smoke run)")
    args = parser.parse_args()
    started = time.time()
    bench_probe(args.quick)
    bench_iso2022jp(args.quick)
    bench_event_log(args.quick)
    bench_stop(args.quick)
    bench_mail_tls(args.quick)
    bench_idle(args.quick)
    bench_pass(args.quick)
    bench_service_soak(args.quick)
    note(f"ratio = ours / reference; {'quick' if args.quick else 'full'} run of "
         f"{time.time() - started:.0f} s.")
    print_table()


if __name__ == "__main__":
    main()
