"""Starting and stopping the helper processes of the suite, each in its own process group."""

import os
import signal
import subprocess
import time


def spawn(argv, *, env=None, stdout=None, stderr=None, **kwargs):
    """Starts `argv` in a new session, so that stopping it also stops whatever it started."""
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                            start_new_session=True, **kwargs)


def stop(process, grace=5.0):
    """SIGTERM to the process group, then SIGKILL after `grace` seconds. Returns the exit status."""
    if process is None:
        return None
    if process.poll() is None:
        _signal_group(process, signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            _signal_group(process, signal.SIGKILL)
            process.wait(grace)
            return process.returncode
    # Whatever the leader left in its group (a web view's helper processes) gets the time to end
    # on its own, as it would on a desktop (they still write their data on the way out), then goes.
    deadline = time.monotonic() + grace
    while _group_alive(process) and time.monotonic() < deadline:
        time.sleep(0.05)
    _signal_group(process, signal.SIGKILL)
    return process.returncode


def _group_alive(process):
    try:
        os.killpg(process.pid, 0)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def _signal_group(process, sig):
    try:
        os.killpg(process.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def open_fds(pid):
    """What the process's file descriptors point at (/proc/PID/fd), by number. A descriptor closed
    while it is being read is left out."""
    targets = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except FileNotFoundError:
            pass
    return targets


def rss_kib(pid):
    """The process's resident set size in KiB (VmRSS of /proc/PID/status)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise ValueError(f"no VmRSS for process {pid}")
