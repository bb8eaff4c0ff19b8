"""A private desktop environment for one client: its own XDG folders and HOME, and a default
browser and mail client registered for GIO there that only record the URLs they are given."""

import os
import stat
import subprocess
from pathlib import Path

from .waiting import wait_until

BROWSER_ID = "recording-browser.desktop"
MAIL_ID = "recording-mail.desktop"

RECORDER = """#!/bin/sh
# Records the URLs it is opened with, one a line, and opens nothing.
for url in "$@"; do printf '%s\\n' "$url" >> '{log}'; done
"""

DESKTOP_ENTRY = """[Desktop Entry]
Type=Application
Name={name}
Exec={script} %u
MimeType={mime_types}
NoDisplay=true
Terminal=false
"""

BROWSER_TYPES = ("x-scheme-handler/http", "x-scheme-handler/https", "text/html")
MAIL_TYPES = ("x-scheme-handler/mailto",)


class DesktopEnv:
    """The XDG folders of one (simulated) user session, under `root`; reused across restarts of
    the client within a test, so that what the client keeps on disk is still there."""

    def __init__(self, root: Path):
        self.root = Path(root)
        self.home = self.root / "home"
        self.config_home = self.root / "config"
        self.data_home = self.root / "data"
        self.cache_home = self.root / "cache"
        self.runtime_dir = self.root / "runtime"
        self.browser_log = self.root / "browser-opened.txt"
        self.mail_log = self.root / "mail-opened.txt"

    def create(self):
        for folder in (self.home, self.config_home, self.data_home, self.cache_home, self.runtime_dir):
            folder.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)
        applications = self.data_home / "applications"
        applications.mkdir(exist_ok=True)
        bin_dir = self.root / "bin"
        bin_dir.mkdir(exist_ok=True)
        for desktop_id, name, log, types in ((BROWSER_ID, "Recording browser", self.browser_log, BROWSER_TYPES),
                                             (MAIL_ID, "Recording mail client", self.mail_log, MAIL_TYPES)):
            script = bin_dir / desktop_id.replace(".desktop", ".sh")
            script.write_text(RECORDER.format(log=log))
            script.chmod(script.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
            (applications / desktop_id).write_text(
                DESKTOP_ENTRY.format(name=name, script=script, mime_types=";".join(types) + ";"))
        defaults = [f"{t}={BROWSER_ID}" for t in BROWSER_TYPES] + [f"{t}={MAIL_ID}" for t in MAIL_TYPES]
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "\n".join(defaults) + "\n\n[Added Associations]\n" +
            "\n".join(d + ";" for d in defaults) + "\n")
        return self

    @property
    def env(self):
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
        }

    # -- what the recording applications were given ------------------------------------------

    @staticmethod
    def _lines(path):
        return path.read_text().splitlines() if path.exists() else []

    def opened_urls(self):
        """The URLs handed to the default browser, in order."""
        return self._lines(self.browser_log)

    def mailed_urls(self):
        """The URLs handed to the default mail client, in order."""
        return self._lines(self.mail_log)

    def wait_for_opened_url(self, predicate=lambda url: True, timeout=10):
        return wait_until(lambda: next((u for u in self.opened_urls() if predicate(u)), None), timeout,
                          message=f"a URL handed to the default browser (so far: {self.opened_urls()})")

    def wait_for_mailed_url(self, predicate=lambda url: True, timeout=10):
        return wait_until(lambda: next((u for u in self.mailed_urls() if predicate(u)), None), timeout,
                          message=f"a URL handed to the default mail client (so far: {self.mailed_urls()})")

    def gio_open(self, url, extra_env=None):
        """`gio open URL` in this environment: what GIO's default-application lookup does here."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **self.env, **(extra_env or {})}
        return subprocess.run(["gio", "open", url], env=env, capture_output=True, text=True, timeout=30)
