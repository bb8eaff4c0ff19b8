"""An X display for the suite: Xvfb with openbox on it, so that focus, minimise and close behave as
on a desktop."""

import os
import shutil
import subprocess
from pathlib import Path

from .procs import spawn, stop
from .waiting import wait_until

WIDTH, HEIGHT = 1920, 1080


class Display:
    def __init__(self, workdir: Path):
        self.workdir = Path(workdir)
        self.name = None          # ":N"
        self._xvfb = None
        self._wm = None

    @property
    def env(self):
        return {"DISPLAY": self.name}

    def start(self):
        for tool in ("Xvfb", "openbox", "xprop", "xdotool", "xwininfo"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is not installed (scripts/install-deps installs it)")
        self.workdir.mkdir(parents=True, exist_ok=True)
        read_end, write_end = os.pipe()
        # -displayfd: Xvfb picks a free display number itself and writes it once it accepts clients.
        self._xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                            "-nolisten", "tcp", "-noreset"],
                           stdout=open(self.workdir / "xvfb.log", "wb"), stderr=subprocess.STDOUT,
                           pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start: {(self.workdir / 'xvfb.log').read_text()}")
        self.name = f":{number}"

        home = self.workdir / "wm-home"
        home.mkdir(exist_ok=True)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.name, "HOME": str(home),
               "XDG_CONFIG_HOME": str(home / ".config")}
        self._wm = spawn(["openbox", "--sm-disable"], env=env,
                         stdout=open(self.workdir / "openbox.log", "wb"), stderr=subprocess.STDOUT)
        wait_until(self._wm_ready, 15, message="openbox to manage the display")
        return self

    def _wm_ready(self):
        if self._wm.poll() is not None:
            raise RuntimeError(f"openbox exited: {(self.workdir / 'openbox.log').read_text()}")
        out = self.xprop_root("_NET_SUPPORTING_WM_CHECK")
        return "window id" in out

    def xprop_root(self, *props):
        return subprocess.run(["xprop", "-root", *props], env={**os.environ, **self.env},
                              capture_output=True, text=True, timeout=10).stdout

    def active_window(self):
        """The window id that _NET_ACTIVE_WINDOW names, or None."""
        out = self.xprop_root("-notype", "_NET_ACTIVE_WINDOW")
        if "#" not in out:
            return None
        value = int(out.split("#", 1)[1].split(",")[0].strip(), 16)
        return value or None

    def windows_named(self, name):
        """Ids of the visible windows whose title is exactly `name`."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                             env={**os.environ, **self.env}, capture_output=True, text=True, timeout=15).stdout
        return [int(w) for w in out.split()]

    def screenshot(self, path):
        """The whole screen as a PNG."""
        subprocess.run(["import", "-window", "root", str(path)], env={**os.environ, **self.env},
                       check=True, timeout=30, capture_output=True)
        return Path(path)

    def stop(self):
        stop(self._wm)
        stop(self._xvfb)
