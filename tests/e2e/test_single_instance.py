"""One running client: launching it again, however and whenever, brings the one window forward and
starts nothing new."""

import os
import signal
import threading

import pytest

from harness.client import Client
from harness.procs import spawn
from harness.waiting import wait_until
from harness.xclients import OtherWindow

HANDOVER_TIMEOUT = 10   # generous: a second launch hands over and exits in well under a second


def instances(desktop, binary):
    """Pids of the velto-desktop processes running in this test's desktop (its runtime folder)."""
    wanted = f"XDG_RUNTIME_DIR={desktop.runtime_dir}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != os.path.realpath(binary):
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if wanted not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return sorted(found)


def client_windows(display):
    """The visible windows titled "Velto" on the display."""
    return display.windows_named("Velto")


def stacking(display):
    """Client window ids from bottom to top (_NET_CLIENT_LIST_STACKING)."""
    out = display.xprop_root("-notype", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()] if "#" in out else []


def launch_from(launch, folder, *args):
    """Like launch(*args), with `folder` as the working directory."""
    client = Client(launch.binary, launch.base_env, launch.logdir, args, f"client-{len(launch.clients) + 1}")
    client.logdir.mkdir(parents=True, exist_ok=True)
    client.process = spawn([str(client.binary), *args], env=client.env, cwd=folder,
                           stdout=open(client.stdout_path, "ab"), stderr=open(client.stderr_path, "ab"))
    launch.clients.append(client)
    return client


def assert_handed_over(second):
    assert second.wait_exit(HANDOVER_TIMEOUT) == 0, second.stderr()


def assert_one_window_in_front(display, first, desktop, binary):
    window = first.window()
    wait_until(lambda: display.active_window() == window.id and not window.minimised(), 10,
               message=f"the client's window {window} to be shown and focused "
                       f"(active: {display.active_window()}, state: {window.net_wm_state()})")
    assert window.info()["map_state"] == "IsViewable"
    assert client_windows(display) == [window.id]
    assert instances(desktop, binary) == [first.pid]


@pytest.mark.parametrize("situation", ["in front", "with extra arguments", "from another folder", "minimised",
                                       "behind another window"])
def test_second_launch_hands_over_and_brings_the_window_forward(launch, site, display, desktop, velto_binary,
                                                                tmp_path, situation):
    first = launch()
    site.wait_for_load("/app")
    window = first.window()
    other = None
    if situation == "minimised":
        window.minimise()
        wait_until(window.minimised, 10, message="the window to be minimised")
    elif situation == "behind another window":
        other = OtherWindow(display).__enter__()
        wait_until(lambda: display.active_window() == other.window.id, 10, message="the other window in front")

    try:
        if situation == "with extra arguments":
            second = launch("--new-window", "some file.txt", "https://example.com/")
        elif situation == "from another folder":
            folder = tmp_path / "elsewhere"
            folder.mkdir()
            second = launch_from(launch, folder, "relative/path")
        else:
            second = launch()
        assert_handed_over(second)
        assert_one_window_in_front(display, first, desktop, velto_binary)
        if other:
            order = stacking(display)
            assert order.index(window.id) > order.index(other.window.id), order
    finally:
        if other:
            other.__exit__(None, None, None)
    # The window kept its page: nothing was loaded again.
    assert len([r for r in site.reports if r.get("kind") == "load"]) == 1
    assert first.running()


def test_ten_launches_in_a_row_leave_one_instance(launch, site, display, desktop, velto_binary):
    first = launch()
    site.wait_for_load("/app")
    first.window()
    for _ in range(10):
        assert_handed_over(launch())
    assert_one_window_in_front(display, first, desktop, velto_binary)


def test_launch_after_the_instance_was_killed_starts_a_new_one(launch, site, display, desktop, velto_binary):
    first = launch()
    site.wait_for_load("/app")
    first.window()
    os.kill(first.pid, signal.SIGKILL)
    first.wait_exit(10)
    first.stop()   # its web processes
    wait_until(lambda: client_windows(display) == [], 10, message="the killed client's window to go")

    since = len(site.reports)
    second = launch()
    site.wait_for_load("/app", since=since)
    assert second.running()
    assert client_windows(display) == [second.window().id]
    assert instances(desktop, velto_binary) == [second.pid]
    # And the new instance is the one later launches find.
    assert_handed_over(launch())
    assert_one_window_in_front(display, second, desktop, velto_binary)


@pytest.mark.parametrize("timing", ["at the same moment", "while the first is setting up"])
def test_two_launches_close_together_leave_one_instance(launch, site, display, desktop, velto_binary, timing):
    if timing == "at the same moment":
        start = threading.Barrier(2)
        clients = [None, None]

        def go(index):
            start.wait()
            clients[index] = launch(name=f"racer-{index + 1}")
        threads = [threading.Thread(target=go, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(15)
    else:
        first = launch()
        # The first has decided it is the instance (its socket is there) but has no window yet.
        wait_until(lambda: (desktop.runtime_dir / "app.velto.desktop.sock").exists(), 10,
                   message="the first launch to listen", interval=0.005)
        clients = [first, launch()]

    site.wait_for_load("/app")
    exited = wait_until(lambda: [c for c in clients if not c.running()], HANDOVER_TIMEOUT,
                        message="one of the two launches to hand over and exit")
    assert len(exited) == 1 and exited[0].process.returncode == 0, exited[0].stderr()
    survivor = next(c for c in clients if c.running())
    wait_until(lambda: client_windows(display) == [survivor.window().id], 10, message="exactly one window")
    assert instances(desktop, velto_binary) == [survivor.pid]
    assert len([r for r in site.reports if r.get("kind") == "load"]) == 1


def test_a_second_launch_with_more_arguments_than_fit_still_hands_over_its_links(launch, site, display, desktop,
                                                                                velto_binary):
    first = launch()
    site.wait_for_load("/app")
    window = first.window()
    window.minimise()
    wait_until(window.minimised, 10, message="the window to be minimised")
    args = [f"file-{n}.txt" for n in range(5000)]
    args[2500] = "velto://invite/among-many"
    second = launch(*args)
    assert_handed_over(second)
    assert "leaving out 4999" in second.stderr(), second.stderr()
    assert site.wait_for_load("/invite/among-many")["href"].endswith("/invite/among-many")
    assert_one_window_in_front(display, first, desktop, velto_binary)
