"""A Wayland compositor for the suite: Debian's weston, drawing into a private Xvfb of its own.

Weston's headless backend would need no X server, but it offers the clients no seat at all (no
wl_seat), which no desktop compositor does, and GDK reports that from every process that asks for
the keymap (gdk_seat_get_keyboard on a display without a seat: three criticals per start of the
client, one of them in WebKit's web process). Weston's X11 backend has a seat with a keyboard and
a pointer, and is otherwise the same compositor; nothing of X reaches the client, which is given
the Wayland socket alone."""

import os
import shutil
import socket
import subprocess
from pathlib import Path

from .procs import spawn, stop
from .waiting import wait_until

WIDTH, HEIGHT = 1920, 1080


class Weston:
    def __init__(self, workdir: Path):
        self.workdir = Path(workdir)
        self.socket = self.workdir / "runtime" / "wayland-velto"
        self._xvfb = None
        self._weston = None

    @property
    def env(self):
        """What a client needs to use this compositor: the socket by its path, and GTK told to use it."""
        return {"WAYLAND_DISPLAY": str(self.socket), "GDK_BACKEND": "wayland"}

    def start(self):
        for tool in ("Xvfb", "weston"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is not installed (scripts/install-deps installs it)")
        runtime = self.socket.parent
        runtime.mkdir(parents=True, exist_ok=True)
        runtime.chmod(0o700)
        read_end, write_end = os.pipe()
        self._xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                            "-nolisten", "tcp", "-noreset"],
                           stdout=open(self.workdir / "xvfb.log", "wb"), stderr=subprocess.STDOUT,
                           pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start: {(self.workdir / 'xvfb.log').read_text()}")

        home = self.workdir / "home"
        home.mkdir(exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime),
               "DISPLAY": f":{number}"}
        self._weston = spawn(["weston", "--backend=x11-backend.so", "--use-pixman", f"--width={WIDTH}",
                              f"--height={HEIGHT}", f"--socket={self.socket.name}", "--idle-time=0", "--no-config",
                              f"--log={self.workdir / 'weston.log'}"],
                             env=env, stdout=open(self.workdir / "weston.out", "wb"), stderr=subprocess.STDOUT)
        wait_until(self._accepts_clients, 15, message="weston to accept clients")
        return self

    def _accepts_clients(self):
        if self._weston.poll() is not None:
            raise RuntimeError(f"weston exited: {self.log()}")
        if not self.socket.exists():
            return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(str(self.socket))
        return True

    def log(self):
        path = self.workdir / "weston.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def stop(self):
        stop(self._weston)
        stop(self._xvfb)
