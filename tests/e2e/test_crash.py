"""A web process that ends unexpectedly (the kernel's out-of-memory killer, a crash) takes the page with
it; the window comes back by itself through the start page, and one that keeps dying is not restarted
in a loop."""

import os
import signal
import time
from pathlib import Path

from harness.waiting import wait_until


def web_processes(client):
    """The PIDs of the client's web-content processes (its descendants, should a sandbox stand between)."""
    parents, names = {}, {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        parents[int(entry.name)] = int(fields.get("PPid", "0").strip() or 0)
        names[int(entry.name)] = fields.get("Name", "").strip()

    def descends(pid):
        while pid > 1:
            pid = parents.get(pid, 0)
            if pid == client.pid:
                return True
        return False
    return [pid for pid, name in names.items() if name.startswith("WebKitWebProces") and descends(pid)]


def kill_web_process(client, timeout=15):
    pids = wait_until(lambda: web_processes(client) or None, timeout, message="the client's web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


def test_a_killed_web_process_brings_the_window_back_through_the_start_page(client, site):
    site.wait_for_load("/app")
    window = client.window()
    since = len(site.reports)
    probes = len(site.requests_to("/api/ready"))
    kill_web_process(client)
    site.wait_for_load("/app", since=since)
    assert len(site.requests_to("/api/ready")) > probes
    assert client.running() and window.exists()


def test_a_web_process_that_keeps_dying_is_not_restarted_in_a_loop(client, site):
    site.wait_for_load("/app")
    killed, seen = set(), {}
    deadline = time.monotonic() + 8
    while time.monotonic() < deadline:
        now = time.monotonic()
        for pid in web_processes(client):
            # Once it is up: WebKit's own launcher aborts the program when a process it is still
            # starting dies under it.
            if pid not in killed and now - seen.setdefault(pid, now) > 0.5:
                os.kill(pid, signal.SIGKILL)
                killed.add(pid)
        time.sleep(0.05)
    print(f"web processes started and killed in 8 s: {len(killed)}")
    # Restarts at once, then after 1, 2 and 4 s (each process living half a second): a fifth falls
    # outside these 8 s.
    assert 2 <= len(killed) <= 5, killed
    assert client.running()
    since = len(site.reports)
    site.wait_for_load("/app", since=since, timeout=30)
