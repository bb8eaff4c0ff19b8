"""A private session bus. It activates no service: only what the test starts is on it (so no
notification daemon, portal or dconf of the machine answers in the recorder's place)."""

import os
import subprocess
from pathlib import Path

from .procs import spawn, stop
from .waiting import wait_until

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    def __init__(self, workdir: Path):
        self.workdir = Path(workdir)
        self.address = None
        self._daemon = None

    @property
    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def start(self):
        socket_dir = self.workdir / "bus"
        socket_dir.mkdir(parents=True, exist_ok=True)
        config = self.workdir / "session-bus.conf"
        config.write_text(CONFIG.format(dir=socket_dir))
        self._daemon = spawn(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                             stdout=subprocess.PIPE, stderr=open(self.workdir / "dbus-daemon.log", "wb"),
                             text=True)
        self.address = self._daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError(f"dbus-daemon did not start: {(self.workdir / 'dbus-daemon.log').read_text()}")
        wait_until(self.ping, 10, message="the session bus to answer")
        return self

    def ping(self):
        result = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                capture_output=True, text=True, timeout=10)
        return result.returncode == 0

    def names(self):
        result = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                                capture_output=True, text=True, timeout=10, check=True)
        return [line.split('"')[1] for line in result.stdout.splitlines() if line.strip().startswith("string")]

    def stop(self):
        stop(self._daemon)
        if self._daemon and self._daemon.stdout:
            self._daemon.stdout.close()
