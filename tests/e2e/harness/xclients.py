"""Another X client on the test display: a window of some other program that a person may put in
front of the client (xmessage, from x11-utils)."""

import subprocess

from .client import Window, _xdotool
from .procs import spawn, stop
from .waiting import wait_until


class OtherWindow:
    """An xmessage window, focused and on top once started; closed at exit."""

    def __init__(self, display, text="Another program", title="velto-e2e-other-window"):
        self.env = {"PATH": "/usr/bin:/bin", **display.env}
        self.text, self.title = text, title
        self.process = None
        self.window = None

    def __enter__(self):
        self.process = spawn(["xmessage", "-title", self.title, "-geometry", "+40+40", self.text], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def find():
            # xmessage sets no _NET_WM_PID: found by its title.
            ids = _xdotool(self.env, "search", "--onlyvisible", "--name", f"^{self.title}$").split()
            return Window(int(ids[0]), self.env) if ids else None
        self.window = wait_until(find, 15, interval=0.1, message="the other program's window to appear")
        self.window.activate()
        return self

    def __exit__(self, *_):
        stop(self.process)
