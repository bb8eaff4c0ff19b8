"""Whole-process figures of velto-desktop beside a bare WebKitGTK program (bench_reference) and
Chromium in app mode, under Xvfb with openbox, a private session bus and private XDG folders,
against a local site. bench/run builds the programs and starts this; it prints one table and,
under it, the in-process figures of bench_inprocess. Nothing here judges a figure.

Each run starts every program once, cold, in folders of its own; the client and the reference
take turns going first. What the run does with one program:
  1. start it; the site notes its GET /app and the /app page's post once it has loaded;
  2. 2 s after that load, sum the PSS of its process tree;
  3. (client and reference) tell the page to run the bridge loop, read its rate;
  4. (client) launch velto-desktop again, plain and with velto://invite/x, and time both, each
     launch beside a /bin/true timed the same way at the same moment (the floor); then take the
     launch apart: its time in the dynamic loader (LD_DEBUG=statistics, beside /bin/true's), and
     the first instance's part, timed by a peer of its hand-over socket that sends what a launch
     sends: connect to confirmation, and for a link, confirmation to the site's GET;
  5. (reference) the engine's own part of that last step: told by a signal to load the site's
     /invite/ref in its running view, to the site's GET;
  6. the reference once more with --navigation-api: the engine feature the client's frame watch
     switches on, hidden from the pages by the client's own script, so that its cost has rows of its own.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import urlsplit

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
# The end-to-end harness already knows how to raise a display and a bus the client is happy with;
# only those parts are borrowed, so the benchmarks do not follow every change of its test site.
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

from harness import handover  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.procs import spawn, stop  # noqa: E402
from harness.session_bus import SessionBus  # noqa: E402

from bench_site import BenchSite  # noqa: E402

SETTLE_SECONDS = 2.0        # from /app's load to the memory reading
WARMUP_CALLS = 500          # bridge calls before the timed ones: the page's code is compiled by then
START_TIMEOUT = 60
INVITE = "velto://invite/x"
LAUNCHES = 5                # second launches of each kind per run, each beside a floor sample

CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  # Without it Chromium sends name look-ups off the machine.
                  "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1"]


# -- processes ---------------------------------------------------------------------------------

def process_tree(root):
    """`root` and every process descending from it, from the parent ids in /proc/*/stat."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces: the fields start after the last ")".
        fields = text[text.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """PSS and private dirty memory from smaps_rollup, in KiB. Private dirty pages (heap, stacks,
    written pages) belong to the process alone whatever else runs; PSS also splits the library
    pages with every other process that maps them."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Dirty"):
                    fields[name] = int(rest.split()[0])
    except OSError:
        pass
    return fields.get("Pss", 0), fields.get("Private_Dirty", 0)


def cpu_ms(pid):
    """Time the process has run on a CPU (its threads included), from /proc/PID/schedstat."""
    try:
        return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e6
    except (OSError, ValueError, IndexError):
        return 0.0


def foreign_webkit_processes(own):
    """WebKit helpers on the machine outside `own`: they share library pages with ours and so
    lower our PSS (the end-to-end tests of other sessions may be running beside the benchmark)."""
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in own and command_name(int(entry)).startswith("WebKit"):
            count += 1
    return count


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def start_time(pid):
    """The process's start time (clock ticks since boot), which tells it from a later one that was
    given the same id."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
        return int(text[text.rindex(")") + 2:].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def end_tree(process, tree):
    """Stops the program as the harness stops the client, then whatever of its tree outlived it
    (a helper reparented when its parent went is no longer in the group's reach). `tree` maps
    pids to their start times, so that no id that now names another process is signalled."""
    stop(process, grace=5.0)
    for pid, started in tree.items():
        if started is not None and start_time(pid) == started:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass


# -- one program in one run ------------------------------------------------------------------------

class Program:
    start_page = True       # opens the start page, which probes /api/ready before /app

    def __init__(self, key, label, argv):
        self.key, self.label, self.argv = key, label, list(argv)

    def command(self, run_dir):
        return list(self.argv)


class ChromiumApp(Program):
    start_page = False

    def command(self, run_dir):
        return [*self.argv, f"--user-data-dir={run_dir / 'chromium-profile'}"]


class Bench:
    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.site_url = options.site.rstrip("/")
        parts = urlsplit(self.site_url)
        if parts.hostname != "127.0.0.1":
            raise SystemExit(f"the site must be on 127.0.0.1, not {self.site_url}")
        self.site = BenchSite(parts.port)
        self.display = Display(workdir / "display")
        self.bus = SessionBus(workdir / "session-bus")
        # Machine-wide caches a desktop keeps warm across starts of any program: shared by all runs
        # and filled by the warm-up run, so no run pays for compiling Mesa's shaders anew.
        self.shared_cache = workdir / "shared-cache"
        self.notes = []
        self.failures = []

    def __enter__(self):
        self.display.start()
        self.bus.start()
        self.site.up()
        self.shared_cache.mkdir(parents=True, exist_ok=True)
        return self

    def __exit__(self, *exc):
        self.site.down()
        self.bus.stop()
        self.display.stop()

    def environment(self, run_dir):
        """A fresh HOME and XDG folders for this run: the program's own state starts empty."""
        folders = {name: run_dir / name for name in ("home", "config", "data", "cache", "runtime")}
        for folder in folders.values():
            folder.mkdir(parents=True)
        folders["runtime"].chmod(0o700)
        return {
            # As the end-to-end tests run the client: nothing of this shell's own session leaks in.
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",            # no accessibility bus on the private session bus
            "GSETTINGS_BACKEND": "memory",  # nor a dconf service
            **self.display.env,
            **self.bus.env,
            "HOME": str(folders["home"]),
            "XDG_CONFIG_HOME": str(folders["config"]),
            "XDG_DATA_HOME": str(folders["data"]),
            "XDG_CACHE_HOME": str(folders["cache"]),
            "XDG_RUNTIME_DIR": str(folders["runtime"]),
            "MESA_SHADER_CACHE_DIR": str(self.shared_cache / "mesa"),
        }

    def wait_for(self, process, method, path, timeout=START_TIMEOUT, prefix=False, after=0):
        """The site's first such request (after the first `after`), failing early when the program
        has exited."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.site.wait_for(method, path, timeout=0.25, prefix=prefix, after=after)
            except TimeoutError:
                if process is not None and process.poll() is not None:
                    raise RuntimeError(f"it exited with status {process.returncode} before {method} {path}")
                if time.monotonic() >= deadline:
                    raise

    def session(self, program, run_dir, bridge, second_launch):
        """Starts `program` once and takes its figures; an error names what went wrong."""
        env = self.environment(run_dir)
        log = open(run_dir / "program.log", "wb")
        self.site.reset()
        figures = {}
        started = time.monotonic()
        process = spawn(program.command(run_dir), env=env, stdout=log, stderr=subprocess.STDOUT)
        pids = [process.pid]
        tree = {process.pid: start_time(process.pid)}
        try:
            if program.start_page:
                figures["to_ready_ms"] = (self.wait_for(process, "GET", "/api/ready").time - started) * 1000
            figures["to_app_ms"] = (self.wait_for(process, "GET", "/app").time - started) * 1000
            loaded = self.wait_for(process, "POST", "/loaded")
            figures["to_loaded_ms"] = (loaded.time - started) * 1000

            time.sleep(max(0.0, loaded.time + SETTLE_SECONDS - time.monotonic()))
            pids = process_tree(process.pid)
            tree.update((pid, start_time(pid)) for pid in pids)
            memory = {pid: memory_kib(pid) for pid in pids}
            figures["pss_mib"] = sum(pss for pss, _ in memory.values()) / 1024
            figures["private_dirty_mib"] = sum(dirty for _, dirty in memory.values()) / 1024
            figures["cpu_ms"] = sum(cpu_ms(pid) for pid in pids)
            figures["foreign_webkit"] = foreign_webkit_processes(set(pids))
            figures["processes"] = sorted(command_name(pid) for pid in pids)
            figures["by_process"] = sorted(({"name": command_name(pid), "pss_kib": memory[pid][0],
                                             "private_dirty_kib": memory[pid][1], "cpu_ms": cpu_ms(pid)} for pid in pids),
                                           key=lambda item: -item["pss_kib"])

            if bridge:
                cpu_before = {pid: cpu_ms(pid) for pid in pids}
                self.site.release({"calls": self.options.calls, "warmup": WARMUP_CALLS})
                timeout = 60 + self.options.calls / 100
                answer = json.loads(self.wait_for(process, "POST", "/bridge", timeout=timeout).body or b"{}")
                calls = self.options.calls + WARMUP_CALLS
                # CPU per call by process: unlike the rate, hardly moved by whatever else the machine runs.
                spent = {pid: (cpu_ms(pid) - before) * 1000 / calls for pid, before in cpu_before.items()}
                figures["bridge_ui_cpu_us"] = spent[process.pid]
                figures["bridge_web_cpu_us"] = sum(us for pid, us in spent.items()
                                                   if command_name(pid).startswith("WebKitWebProces"))
                if "error" in answer:
                    raise RuntimeError(f"the bridge loop failed: {answer['error']}")
                if answer.get("value") != "granted":
                    raise RuntimeError(f"the bridge answered {answer.get('value')!r}, not \"granted\"")
                figures["bridge_per_s"] = answer["calls"] / (answer["ms"] / 1000)

            if program.key == "ref":
                figures["engine_invite_ms"] = self.engine_invite(process)

            if second_launch:
                argv = program.command(run_dir)
                figures.update(self.second_launches(argv, env, log))
                figures.update(self.launch_parts(argv, env, run_dir))
            tree.update((pid, start_time(pid)) for pid in process_tree(process.pid) if pid not in tree)
            if process.poll() is not None:
                raise RuntimeError(f"it exited with status {process.returncode} during the run")
        finally:
            end_tree(process, tree)
            log.close()
        return figures

    def second_launches(self, argv, env, log):
        """LAUNCHES plain second launches and LAUNCHES with INVITE, each after a /bin/true spawned
        the same way with the same environment: the floor, taken under the same load."""
        figures = {"second_ms": [], "invite_ms": [], "floor_ms": []}
        for _ in range(LAUNCHES):
            figures["floor_ms"].append(self.spawn_floor(env, log))
            pid, started = timed_spawn(argv, env, log)
            code = wait_exit(pid, 30)
            took = (time.monotonic() - started) * 1000
            if code != 0:
                raise RuntimeError(f"the second launch exited with status {code}")
            figures["second_ms"].append(took)
        for _ in range(LAUNCHES):
            figures["floor_ms"].append(self.spawn_floor(env, log))
            after = self.site.seen()
            pid, started = timed_spawn([*argv, INVITE], env, log)
            try:
                seen = self.wait_for(None, "GET", "/invite/x", timeout=30, after=after)
            finally:
                code = wait_exit(pid, 30)
            if code != 0:
                raise RuntimeError(f"the second launch with {INVITE} exited with status {code}")
            figures["invite_ms"].append((seen.time - started) * 1000)
        return figures

    def launch_parts(self, argv, env, run_dir):
        """Where a second launch's time goes: the dynamic loader's share (its own statistics, for
        velto-desktop and for /bin/true), and the first instance's share, timed by a peer of the
        hand-over socket."""
        figures = {}
        for key, command in (("loader_cycles", argv), ("floor_loader_cycles", ["/bin/true"])):
            out = run_dir / f"ld-{key}"
            pid, _ = timed_spawn(command, {**env, "LD_DEBUG": "statistics", "LD_DEBUG_OUTPUT": str(out)},
                                 open(os.devnull, "wb"))
            wait_exit(pid, 30)
            figures[key] = loader_cycles(Path(f"{out}.{pid}"))
        socket_path = Path(env["XDG_RUNTIME_DIR"]) / handover.SOCKET_NAME
        figures["round_trip_ms"], figures["to_invite_ms"] = [], []
        for _ in range(LAUNCHES):
            took, _ = self.peer_handover(socket_path, [str(argv[0])], run_dir)
            figures["round_trip_ms"].append(took)
        for _ in range(LAUNCHES):
            after = self.site.seen()
            took, confirmed = self.peer_handover(socket_path, [str(argv[0]), INVITE], run_dir)
            seen = self.wait_for(None, "GET", "/invite/x", timeout=30, after=after)
            figures["to_invite_ms"].append((seen.time - confirmed) * 1000)
        return figures

    def engine_invite(self, process):
        """The bare engine's time from being told to load the site's /invite/ref in its running view
        (by a signal, handled in its main loop as the client handles a hand-over) to the GET: what
        the engine itself takes for the step the running instance's row times."""
        took = []
        for _ in range(LAUNCHES):
            after = self.site.seen()
            started = time.monotonic()
            os.kill(process.pid, signal.SIGUSR2)
            seen = self.wait_for(process, "GET", "/invite/ref", timeout=30, after=after)
            took.append((seen.time - started) * 1000)
            time.sleep(0.2)
        return took

    def peer_handover(self, socket_path, args, run_dir):
        """Sends a launch's hand-over from here; (ms from connect to confirmation, the moment of it)."""
        message = handover.encode(args, cwd=str(run_dir))
        started = time.monotonic()
        peer = handover.connect(socket_path, timeout=10)
        try:
            peer.sendall(message)
            answer = peer.recv(1)
        finally:
            peer.close()
        confirmed = time.monotonic()
        if answer != handover.CONFIRMATION:
            raise RuntimeError(f"the running instance answered a hand-over with {answer!r}")
        return (confirmed - started) * 1000, confirmed

    def spawn_floor(self, env, log):
        """/bin/true, timed as a launch is: what a second launch cannot go below."""
        pid, started = timed_spawn(["/bin/true"], env, log)
        wait_exit(pid, 10)
        return (time.monotonic() - started) * 1000


def loader_cycles(path):
    """The dynamic loader's own count of its start-up time, in time-stamp counter cycles."""
    for line in path.read_text().splitlines():
        marker = "total startup time in dynamic loader:"
        if marker in line:
            return int(line.split(marker, 1)[1].split()[0].replace(",", ""))
    raise RuntimeError(f"no loader statistics in {path}")


def timed_spawn(argv, env, log):
    """Starts `argv` and returns its pid and the time just before. posix_spawn is a vfork, so its
    cost does not grow with this process (its threads, its heap), unlike subprocess's fork."""
    actions = [(os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
               (os.POSIX_SPAWN_DUP2, log.fileno(), 1), (os.POSIX_SPAWN_DUP2, log.fileno(), 2)]
    started = time.monotonic()
    pid = os.posix_spawn(str(argv[0]), [str(a) for a in argv], env, file_actions=actions)
    return pid, started


def wait_exit(pid, timeout):
    """The exit status of `pid`, seen the moment it exits (a pidfd, not a polling loop)."""
    fd = os.pidfd_open(pid)
    try:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            os.kill(pid, signal.SIGKILL)
    finally:
        os.close(fd)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


# -- the run ---------------------------------------------------------------------------------------

def strip_size(path, out_dir):
    copy = out_dir / (path.name + ".stripped")
    subprocess.run(["strip", "-o", str(copy), str(path)], check=True)
    return copy.stat().st_size


def inprocess(binary, repetitions):
    """bench_inprocess's figures: per benchmark, the repetitions' real times in ns per op."""
    out = subprocess.run([str(binary), "--benchmark_format=json", f"--benchmark_repetitions={repetitions}",
                          "--benchmark_min_time=0.2"], capture_output=True, text=True, check=True).stdout
    report = json.loads(out)
    times = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        if entry.get("error_occurred"):
            times.setdefault(entry["run_name"], []).append(None)
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry.get("time_unit", "ns")]
        times.setdefault(entry["run_name"], []).append(entry["real_time"] * scale)
    return report.get("context", {}), times


def spread(values, digits=1):
    """"median (min–max)" of the values, or "—" when there are none."""
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    f = f"{{:.{digits}f}}"
    if len(values) == 1:
        return f.format(values[0])
    return f"{f.format(statistics.median(values))} ({f.format(min(values))}–{f.format(max(values))})"


def ratio(ours, theirs):
    ours = [v for v in ours if v is not None]
    theirs = [v for v in theirs if v is not None]
    if not ours or not theirs:
        return "—"
    return f"{statistics.median(ours) / statistics.median(theirs):.3f}"


def table(rows, header):
    widths = [max(len(str(row[i])) for row in [header, *rows]) for i in range(len(header))]
    line = lambda row: "  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip()
    return "\n".join([line(header), line(["-" * w for w in widths]), *map(line, rows)])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build-dir", type=Path, required=True)
    parser.add_argument("--site", required=True, help="the site compiled into the build (VELTO_URL)")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("VELTO_BENCH_RUNS", "10")))
    parser.add_argument("--calls", type=int, default=int(os.environ.get("VELTO_BENCH_CALLS", "10000")))
    parser.add_argument("--chromium", default=os.environ.get("VELTO_BENCH_CHROMIUM", "chromium"),
                        help="the Chromium to run, or an empty text for none")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, profiles)")
    parser.add_argument("--json", type=Path, help="also write every run's figures to this file")
    parser.add_argument("--note", action="append", default=[], help="a line printed under the table")
    options = parser.parse_args()

    bin_dir = options.build_dir.resolve() / "bin"
    ours = Program("ours", "velto-desktop", [bin_dir / "velto-desktop"])
    reference = Program("ref", "reference", [bin_dir / "bench_reference"])
    navigation = Program("nav", "reference + hidden Navigation API", [bin_dir / "bench_reference", "--navigation-api"])
    chromium_path = shutil.which(options.chromium) if options.chromium else None
    chromium = (ChromiumApp("chromium", "chromium --app",
                            [chromium_path, f"--app={options.site.rstrip('/')}/app", *CHROMIUM_FLAGS])
                if chromium_path else None)
    notes = list(options.note)
    if options.chromium and not chromium:
        notes.append(f"chromium: {options.chromium} is not installed, so its column is empty")
    elif not chromium:
        notes.append("chromium: left out (VELTO_BENCH_CHROMIUM is empty), so its column is empty")

    workdir = Path(tempfile.mkdtemp(prefix="velto-bench-"))
    results = {"ours": [], "ref": [], "nav": [], "chromium": []}
    began = time.monotonic()
    try:
        with Bench(options, workdir) as bench:
            programs = [p for p in (ours, reference, navigation, chromium) if p]
            # Warms the page cache and the shared caches; its figures are dropped.
            print(f"bench: warm-up, then {options.runs} runs of {', '.join(p.label for p in programs)} "
                  f"({options.calls} bridge calls each)", file=sys.stderr, flush=True)
            for program in programs:
                run_dir = workdir / f"warmup-{program.key}"
                try:
                    bench.session(program, run_dir, bridge=False, second_launch=program is ours)
                except Exception as error:  # noqa: BLE001 - reported, the runs go on
                    notes.append(f"warm-up of {program.label} failed: {error}")
            for run in range(options.runs):
                pair = [ours, reference] if run % 2 == 0 else [reference, ours]
                for program in [*pair, navigation, *([chromium] if chromium else [])]:
                    run_dir = workdir / f"run-{run:02d}-{program.key}"
                    try:
                        figures = bench.session(program, run_dir, bridge=program is not chromium,
                                                second_launch=program is ours)
                    except Exception as error:  # noqa: BLE001 - one bad run must not lose the others
                        notes.append(f"run {run + 1}, {program.label}: {error} (log: {run_dir}/program.log)")
                        options.keep = True
                        continue
                    results[program.key].append(figures)
                print(f"bench: run {run + 1}/{options.runs} done", file=sys.stderr, flush=True)
        sizes_dir = workdir / "sizes"
        sizes_dir.mkdir()
        exe_size = strip_size(bin_dir / "velto-desktop", sizes_dir)
        lib_size = strip_size(bin_dir / "libappshell-gtk.so", sizes_dir)
        context, micro = inprocess(bin_dir / "bench_inprocess", repetitions=5)
    finally:
        if options.keep:
            notes.append(f"work folder kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    if options.json:
        options.json.write_text(json.dumps({"runs": results, "inprocess_ns": micro,
                                            "sizes": {"velto-desktop": exe_size, "libappshell-gtk.so": lib_size},
                                            "context": context}, indent=1))

    def column(key, figure):
        return [r.get(figure) for r in results[key]]

    rows = []
    for figure, label, digits, target in (
            ("to_ready_ms", "  aid: process start to the start page's GET /api/ready (ms)", 1, ""),
            ("to_app_ms", "cold start: process start to GET /app (ms)", 1, "ours/ref ≤ 1.00"),
            ("to_loaded_ms", "cold start: process start to /app loaded (ms)", 1, "ours/ref ≤ 1.00")):
        rows.append([label, spread(column("ours", figure), digits), spread(column("ref", figure), digits),
                     ratio(column("ours", figure), column("ref", figure)),
                     spread(column("chromium", figure), digits), target])
    # Every sample of every run: each launch has a floor sample of its own beside it.
    def pooled(figure, key="ours"):
        return [v for r in results[key] for v in (r.get(figure) or [])]

    def median(values):
        values = [v for v in values if v is not None]
        return statistics.median(values) if values else None

    floors, second, invite = pooled("floor_ms"), pooled("second_ms"), pooled("invite_ms")
    tsc_hz = float(context.get("tsc_hz") or 0)
    to_ms = (lambda cycles: cycles / tsc_hz * 1000) if tsc_hz > 0 else (lambda cycles: None)
    loader = [to_ms(c) for c in column("ours", "loader_cycles") if c]
    floor_loader = [to_ms(c) for c in column("ours", "floor_loader_cycles") if c]
    round_trip, to_invite = pooled("round_trip_ms"), pooled("to_invite_ms")
    rows.append(["second launch: exit 0 after hand-over (ms)", spread(second, 2),
                 spread(floors, 2) + " /bin/true", ratio(second, floors), "—", "ours/floor ≤ 2"])
    rows.append([f"second launch with {INVITE} to GET /invite/x (ms)", spread(invite, 2),
                 spread(floors, 2) + " /bin/true", ratio(invite, floors), "—", "ours/floor ≤ 3"])
    rows.append(["  of which: the dynamic loader, LD_DEBUG=statistics (ms)", spread(loader, 2),
                 spread(floor_loader, 2) + " /bin/true", ratio(loader, floor_loader), "—", ""])
    rows.append(["  of which: the running instance, connect to confirmation (ms)", spread(round_trip, 2), "—", "—",
                 "—", ""])
    parts = [median(second), median(floors), median(loader), median(floor_loader), median(round_trip)]
    rest = (f"{parts[0] - parts[1] - (parts[2] - parts[3]) - parts[4]:.2f}"
            if all(p is not None for p in parts) else "—")
    rows.append(["  of which: the program's own work (ms, what the rows above leave)", rest, "—", "—", "—", ""])
    engine_invite = pooled("engine_invite_ms", "ref")
    rows.append(["  running instance: confirmation to GET /invite/x (ms)", spread(to_invite, 2),
                 spread(engine_invite, 2) + " load_uri", ratio(to_invite, engine_invite), "—", ""])
    rows.append([f"bridge: round trips/s ({options.calls} awaited calls)", spread(column("ours", "bridge_per_s"), 0),
                 spread(column("ref", "bridge_per_s"), 0) + " bare handler",
                 ratio(column("ours", "bridge_per_s"), column("ref", "bridge_per_s")), "—", "ours/ref ≥ 1.0"])
    for figure, label in (("bridge_ui_cpu_us", "  aid: CPU per call in the program's own process (µs)"),
                          ("bridge_web_cpu_us", "  aid: CPU per call in the web process (µs)")):
        rows.append([label, spread(column("ours", figure), 1), spread(column("ref", figure), 1),
                     ratio(column("ours", figure), column("ref", figure)), "—", ""])
    rows.append([f"memory: PSS of the process tree {SETTLE_SECONDS:g} s after load (MiB)",
                 spread(column("ours", "pss_mib"), 1), spread(column("ref", "pss_mib"), 1),
                 ratio(column("ours", "pss_mib"), column("ref", "pss_mib")),
                 spread(column("chromium", "pss_mib"), 1), "ours/ref ≤ 1.02"])
    rows.append(["memory: private dirty memory of the tree at that moment (MiB)",
                 spread(column("ours", "private_dirty_mib"), 1), spread(column("ref", "private_dirty_mib"), 1),
                 ratio(column("ours", "private_dirty_mib"), column("ref", "private_dirty_mib")),
                 spread(column("chromium", "private_dirty_mib"), 1), "ours/ref ≤ 1.02"])
    rows.append(["  aid: CPU time of the tree until then (ms)", spread(column("ours", "cpu_ms"), 0),
                 spread(column("ref", "cpu_ms"), 0), ratio(column("ours", "cpu_ms"), column("ref", "cpu_ms")),
                 spread(column("chromium", "cpu_ms"), 0), ""])
    # The reference with the engine feature the client's frame watch needs, switched on and hidden from
    # the pages by the client's own script, beside the plain reference: that part's own cost. Its
    # figures stand in the velto-desktop column.
    for figure, label, digits in (
            ("to_loaded_ms", "engine feature of the frame watch (Navigation API, hidden): /app loaded (ms)", 1),
            ("bridge_per_s", "  the same: bridge round trips/s", 0),
            ("bridge_web_cpu_us", "  the same: CPU per call in the web process (µs)", 1),
            ("pss_mib", "  the same: PSS of the process tree (MiB)", 1),
            ("private_dirty_mib", "  the same: private dirty memory (MiB)", 1)):
        rows.append([label, spread(column("nav", figure), digits), spread(column("ref", figure), digits),
                     ratio(column("nav", figure), column("ref", figure)), "—", ""])
    rows.append(["size: velto-desktop, stripped (bytes)", f"{exe_size:,}", "—", "—", "—", ""])
    rows.append(["size: libappshell-gtk.so, stripped (bytes)", f"{lib_size:,}", "—", "—", "—", ""])
    rows.append(["size: executable + backend library (bytes)", f"{exe_size + lib_size:,}", "—", "—", "—",
                 "< 1,500,000"])
    brotli = context.get("start_page_brotli_bytes")
    rows.append(["size: start page, embedded Brotli (bytes)",
                 f"{int(brotli):,} (of {int(context.get('start_page_bytes', 0)):,})" if brotli else "—",
                 "same stream", "—", "—", ""])

    counts = {key: len(values) for key, values in results.items()}
    print()
    print(f"Velto desktop benchmarks: {options.runs} runs (median (min–max)), site {options.site}, "
          f"{time.monotonic() - began:.0f} s")
    print(table(rows, ["figure", "velto-desktop", "reference", "ours/ref", "chromium --app", "target"]))
    print()
    for key, label in (("ours", "velto-desktop"), ("ref", "reference"), ("nav", "reference + hidden Navigation API"),
                       ("chromium", "chromium --app")):
        if results[key]:
            names = results[key][-1]["processes"]
            print(f"process tree of {label} ({counts[key]} good runs): {len(names)} processes: {', '.join(names)}")
    print("cold start: fresh HOME and XDG folders every run; Mesa's shader cache shared and warmed by a "
          "discarded warm-up run; velto-desktop and the reference take turns going first (velto-desktop in odd "
          "runs), Chromium goes last.")
    crowded = sum(1 for runs in results.values() for r in runs if r.get("foreign_webkit"))
    if crowded:
        print(f"memory: in {crowded} of {sum(counts.values())} program runs other WebKit processes were running on "
              "the machine; they share library pages with the measured tree and lower its PSS (private dirty memory "
              "is unaffected).")
    for note in notes:
        print(f"note: {note}")

    print()
    print("In-process (bench_inprocess, Google Benchmark, 5 repetitions): ns per op, median (min–max)")
    micro_rows = [[name, spread(values, 1)] for name, values in micro.items() if "/" not in name]
    print(table(micro_rows, ["benchmark", "ns/op"]))
    # The URL parser on hostile input of every shape at two sizes: linear time keeps the time per
    # byte the same, so one figure, the worst growth, says whether any shape went quadratic.
    growth = {}
    for name, values in micro.items():
        parts = name.split("/")
        if len(parts) == 3 and parts[0] == "url_parse_scaling" and median(values):
            growth.setdefault(parts[1], {})[int(parts[2])] = median(values) / int(parts[2])
    per_shape = {shape: sizes[max(sizes)] / sizes[min(sizes)] for shape, sizes in growth.items() if len(sizes) == 2}
    if per_shape:
        worst = max(per_shape, key=per_shape.get)
        print(f"url_parse_scaling: time per byte at 1 MiB over that at 100 KiB, worst of {len(per_shape)} input "
              f"shapes: {per_shape[worst]:.2f} (shape {worst}); 1.00 is linear")
    if context.get("library_build_type") == "debug":
        # Debian's package reports itself so; the timed loop is inlined into bench_inprocess, which is
        # a release build, so only the library's own bookkeeping runs unoptimised.
        print("note: Debian's Google Benchmark library calls itself a debug build; the measured code is a "
              "release build.")


if __name__ == "__main__":
    main()
