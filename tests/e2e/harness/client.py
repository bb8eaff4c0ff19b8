"""Building and running the real client, and reading its window the way a window manager sees it."""

import os
import re
import signal
import subprocess
from pathlib import Path

from .procs import spawn, stop
from .site import SITE_PORT
from .waiting import GiveUp, wait_until

SITE_URL = f"http://127.0.0.1:{SITE_PORT}"
CMAKE_ARGS = [f"-DVELTO_URL={SITE_URL}", "-DVELTO_TEST_MOCK_CAPTURE=ON", "-DVELTO_TESTS=OFF"]
TARGETS = ["velto-desktop", "appshell_gtk"]


class BuildFailed(RuntimeError):
    pass


def build_client(source_dir: Path, build_dir: Path, log_path: Path) -> Path:
    """Configures and builds the client for the tests (the site compiled in is the test site) and
    returns the path of the executable."""
    source_dir, build_dir = Path(source_dir), Path(build_dir)
    steps = [["cmake", "-S", str(source_dir), "-B", str(build_dir), "-G", "Ninja", *CMAKE_ARGS],
             ["ninja", "-C", str(build_dir), *TARGETS]]
    with open(log_path, "w") as log:
        for step in steps:
            log.write("$ " + " ".join(step) + "\n")
            log.flush()
            result = subprocess.run(step, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            if result.returncode != 0:
                log.close()
                tail = "\n".join(Path(log_path).read_text().splitlines()[-40:])
                raise BuildFailed(f"building the client for the end-to-end tests failed ({' '.join(step[:1])} "
                                  f"exited {result.returncode}); full log: {log_path}\n{tail}")
    binary = build_dir / "bin" / "velto-desktop"
    if not binary.exists():
        raise BuildFailed(f"the build did not produce {binary}")
    return binary


def client_environment(*parts):
    """A clean environment for the client: nothing of the test runner's own session leaks in
    (no other display, bus or XDG folder)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "GDK_BACKEND": "x11",
        # No accessibility bus on the private session bus: keep GTK from asking for one.
        "NO_AT_BRIDGE": "1",
        # No dconf service either: GSettings keeps its values in memory.
        "GSETTINGS_BACKEND": "memory",
    }
    for part in parts:
        env.update(part)
    return env


class Client:
    """One running velto-desktop process."""

    def __init__(self, binary, env, logdir: Path, args=(), name="client"):
        self.binary, self.env, self.args = Path(binary), dict(env), list(args)
        self.logdir = Path(logdir)
        self.stdout_path = self.logdir / f"{name}.stdout.log"
        self.stderr_path = self.logdir / f"{name}.stderr.log"
        self.process = None
        self._window = None

    def start(self):
        self.logdir.mkdir(parents=True, exist_ok=True)
        self.process = spawn([str(self.binary), *self.args], env=self.env,
                             stdout=open(self.stdout_path, "ab"), stderr=open(self.stderr_path, "ab"))
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout)

    def stop(self, grace=5.0):
        """SIGTERM to the client and the processes it started, then SIGKILL; returns the exit status."""
        return stop(self.process, grace)

    def terminate(self, timeout=15):
        """SIGTERM to the client alone (as a session that ends sends it), and waits for it to exit."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(timeout)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    def stdout(self):
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def window(self, timeout=20):
        """The client's visible top-level window (waits for it to be mapped)."""
        if self._window is None or not self._window.exists():
            def find():
                if not self.running():
                    raise ClientExited(self)
                ids = _xdotool(self.env, "search", "--onlyvisible", "--pid", str(self.pid))
                windows = [Window(int(w), self.env) for w in ids.split()]
                return next((w for w in windows if w.is_normal()), None)
            self._window = wait_until(find, timeout, interval=0.1, message="the client's window to appear")
        return self._window


class Launcher:
    """Starts clients in the test's environment; every one it started is stopped at teardown."""

    def __init__(self, binary, base_env, logdir):
        self.binary, self.base_env, self.logdir = binary, base_env, logdir
        self.clients = []

    def __call__(self, *args, env=None, name=None):
        name = name or f"client-{len(self.clients) + 1}"
        client = Client(self.binary, {**self.base_env, **(env or {})}, self.logdir, args, name).start()
        self.clients.append(client)
        return client

    def stop_all(self):
        for client in reversed(self.clients):
            client.stop()


class ClientExited(GiveUp):
    def __init__(self, client):
        super().__init__(f"the client exited with status {client.process.returncode}; "
                         f"its standard error:\n{client.stderr()[-4000:]}")


def _xdotool(env, *args, check=False):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=15)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)} failed: {result.stderr}")
    return result.stdout


def _xprop(env, window_id, *props):
    return subprocess.run(["xprop", "-id", str(window_id), *props], env=env, capture_output=True,
                          text=True, timeout=15).stdout


class Window:
    """An X window (the client window inside the window manager's frame)."""

    def __init__(self, window_id: int, env):
        self.id = window_id
        self.env = {k: env[k] for k in ("DISPLAY", "PATH") if k in env}

    def __repr__(self):
        return f"Window(0x{self.id:x})"

    def exists(self):
        return subprocess.run(["xwininfo", "-id", str(self.id)], env=self.env, capture_output=True,
                              timeout=15).returncode == 0

    def is_normal(self):
        out = _xprop(self.env, self.id, "_NET_WM_WINDOW_TYPE")
        return "_NET_WM_WINDOW_TYPE_NORMAL" in out or "not found" in out

    def title(self):
        return _xdotool(self.env, "getwindowname", str(self.id)).rstrip("\n")

    def wm_class(self):
        out = _xprop(self.env, self.id, "-notype", "WM_CLASS")
        return re.findall(r'"([^"]*)"', out)

    def info(self):
        """xwininfo's fields: width, height, x, y (absolute), map state."""
        out = subprocess.run(["xwininfo", "-id", str(self.id)], env=self.env, capture_output=True, text=True,
                             timeout=15).stdout
        fields = dict(re.findall(r"^\s*([^:\n]+):\s*(.*)$", out, re.M))
        return {"width": int(fields["Width"]), "height": int(fields["Height"]),
                "x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
                "map_state": fields.get("Map State")}

    def inner_size(self):
        info = self.info()
        return info["width"], info["height"]

    def position(self):
        info = self.info()
        return info["x"], info["y"]

    def normal_hints(self):
        """WM_NORMAL_HINTS as {"min": (w, h), "max": (w, h), ...} for what the program set."""
        out = _xprop(self.env, self.id, "WM_NORMAL_HINTS")
        hints = {}
        for name, key in (("minimum size", "min"), ("maximum size", "max"), ("base size", "base"),
                          ("size", "size"), ("location", "location")):
            match = re.search(rf"(?:program|user) specified {name}: (-?\d+) by (-?\d+)", out)
            if match:
                hints[key] = (int(match.group(1)), int(match.group(2)))
        return hints

    def min_size(self):
        return self.normal_hints().get("min")

    def urgent(self):
        """The X11 urgency hint (WM_HINTS) or _NET_WM_STATE_DEMANDS_ATTENTION."""
        return "urgency hint bit is set" in _xprop(self.env, self.id, "WM_HINTS").lower() or \
            "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state()

    def net_wm_state(self):
        out = _xprop(self.env, self.id, "-notype", "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_\w+", out))

    def minimised(self):
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state() or self.info()["map_state"] != "IsViewable"

    def minimise(self):
        _xdotool(self.env, "windowminimize", "--sync", str(self.id), check=True)

    def activate(self):
        _xdotool(self.env, "windowactivate", "--sync", str(self.id), check=True)

    def move(self, x, y):
        _xdotool(self.env, "windowmove", "--sync", str(self.id), str(x), str(y), check=True)

    def resize(self, width, height):
        _xdotool(self.env, "windowsize", "--sync", str(self.id), str(width), str(height), check=True)

    def close(self):
        """Closes the window as a person would (the window manager's close: Alt+F4 on it)."""
        # Typed through XTEST to the focused window, so the window manager's own key binding acts
        # (an event sent to the window itself would bypass it).
        self.activate()
        _xdotool(self.env, "key", "--clearmodifiers", "alt+F4", check=True)

    def screenshot(self, path):
        subprocess.run(["import", "-window", str(self.id), str(path)], env=self.env, check=True,
                       capture_output=True, timeout=30)
        return Path(path)

    def click(self, x, y, button=1):
        """A click at (x, y) inside the window, through XTEST as a person's mouse would."""
        _xdotool(self.env, "mousemove", "--window", str(self.id), str(x), str(y), check=True)
        _xdotool(self.env, "click", str(button), check=True)


class Image:
    """A screenshot as RGB pixels, for checks that need no text recognition."""

    def __init__(self, width, height, rgb: bytes):
        self.width, self.height, self.rgb = width, height, rgb

    @classmethod
    def from_ppm(cls, data: bytes):
        # P6 header: magic, width, height, maxval, each separated by whitespace (no comments from import).
        fields, offset = [], 0
        while len(fields) < 4:
            while data[offset:offset + 1].isspace():
                offset += 1
            end = offset
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[offset:end])
            offset = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise ValueError(f"not an 8-bit PPM: {fields}")
        return cls(int(fields[1]), int(fields[2]), data[offset + 1:])

    def count(self, colour, tolerance=24):
        """The number of pixels within `tolerance` of `colour` (r, g, b) on every channel."""
        near = [bytes(abs(v - c) <= tolerance for v in range(256)) for c in colour]
        reds, greens, blues = (self.rgb[i::3].translate(near[i]) for i in range(3))
        return sum(1 for r, g, b in zip(reds, greens, blues) if r and g and b)

    def bands(self, colour, tolerance=24, min_pixels=20):
        """Horizontal bands of rows holding `colour`, top to bottom: one per separate shape stacked
        vertically. Each is a dict of top, bottom, left, right and pixel count."""
        near = [bytes(abs(v - c) <= tolerance for v in range(256)) for c in colour]
        row_bytes = self.width * 3
        found, current = [], None
        for y in range(self.height):
            row = self.rgb[y * row_bytes:(y + 1) * row_bytes]
            reds, greens, blues = (row[i::3].translate(near[i]) for i in range(3))
            xs = [x for x, (r, g, b) in enumerate(zip(reds, greens, blues)) if r and g and b]
            if xs:
                if current is None:
                    current = {"top": y, "bottom": y, "left": xs[0], "right": xs[-1], "count": 0}
                current["bottom"] = y
                current["left"], current["right"] = min(current["left"], xs[0]), max(current["right"], xs[-1])
                current["count"] += len(xs)
            elif current is not None:
                found.append(current)
                current = None
        if current is not None:
            found.append(current)
        return [band for band in found if band["count"] >= min_pixels]


def window_pixels(window: Window) -> Image:
    data = subprocess.run(["import", "-window", str(window.id), "-depth", "8", "ppm:-"], env=window.env, check=True,
                          capture_output=True, timeout=30).stdout
    return Image.from_ppm(data)
