"""Faults around the client: a missing or broken session bus, no default browser, a damaged window-state
file, kills at bad moments, a damaged hand-over socket and a misbehaving site. Each test says what must
still hold."""

import json
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from harness import handover
from harness.client import SITE_URL, Client
from harness.pages import place_and_click
from harness.site import Hang, Partial, Reset, Response, agent_page, ask, html, redirect
from harness.waiting import wait_until

DEFAULT_SIZE = (1280, 820)
STATE_FOLDER = "app.velto.desktop"
STATE_FILE = ".window-state.json"
# The notification plugin's time-out for one call to the bus (and for connecting to it).
NOTIFY_TIMEOUT = 5.0


# -- helpers -----------------------------------------------------------------------------------

def start(launch, *args, env=None, without=(), wrapper=(), name=None):
    """Like launch(), but can also leave variables out of the environment and run the client
    through a wrapper command (argv prefix that ends by executing the client)."""
    environment = {k: v for k, v in launch.base_env.items() if k not in without}
    environment.update(env or {})
    name = name or f"client-{len(launch.clients) + 1}"
    argv = [*wrapper, str(launch.binary), *args]
    client = Client(argv[0], environment, launch.logdir, argv[1:], name).start()
    launch.clients.append(client)
    return client


def without_dac_override():
    """A wrapper that runs the client as root without the capabilities that pass over file modes,
    so that a read-only folder or file stops it as it stops any user (nothing when not root)."""
    return ("/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all", "--") if os.geteuid() == 0 else ()


def timer_gaps_js(action, watch_ms):
    """Page code: starts a 10 ms timer, runs `action` (an async expression), keeps watching for
    `watch_ms` more, and returns the action's outcome with the worst gap between two ticks and the
    number of ticks."""
    return f"""
        let last = performance.now(), worst = 0, ticks = 0;
        const timer = setInterval(() => {{ const now = performance.now(); worst = Math.max(worst, now - last);
                                          last = now; ticks++; }}, 10);
        const began = performance.now();
        let outcome;
        try {{ outcome = {{ok: true, value: await ({action})}}; }}
        catch (e) {{ outcome = {{ok: false, error: String(e)}}; }}
        const took = performance.now() - began;
        await new Promise((resolve) => setTimeout(resolve, {watch_ms}));
        clearInterval(timer);
        return {{...outcome, took, worst, ticks}};
    """


def notify_js(title, body=""):
    return f'window.__APPSHELL_INVOKE__("notify", {{title: {json.dumps(title)}, body: {json.dumps(body)}}})'


def hand_over_invite(launch, site, code, timeout=10):
    """A real second launch with velto://invite/CODE: it must exit 0 and the window load the page.
    Returns the seconds from the launch to the site seeing the request."""
    since = len(site.requests)
    began = time.monotonic()
    second = launch(f"velto://invite/{code}")
    assert second.wait_exit(timeout) == 0, second.stderr()
    request = site.wait_for_request(f"/invite/{code}", timeout=timeout, since=since)
    return request.time - began


def page_still_answers(site, page, expected_href=SITE_URL + "/app"):
    """The same agent page still runs, at `expected_href`."""
    assert ask(site, "location.href", page) == expected_href


def freeze(request, session_bus):
    """Stops the test's bus daemon (SIGSTOP) until the end of the test."""
    daemon = session_bus._daemon
    os.kill(daemon.pid, signal.SIGSTOP)
    request.addfinalizer(lambda: os.kill(daemon.pid, signal.SIGCONT))


def hide_system_applications(desktop):
    """An XDG_DATA_DIRS that is the system's /usr/share without its applications folder, so that no
    browser or mail client of the machine (this one has Chromium) can stand in for a missing one."""
    share = desktop.root / "system-share"
    share.mkdir(exist_ok=True)
    for entry in os.listdir("/usr/share"):
        if entry != "applications" and not (share / entry).exists():
            (share / entry).symlink_to(Path("/usr/share") / entry)
    return {"XDG_DATA_DIRS": str(share)}


def pending_states_in_memory(pid):
    """The sign-in states ("state=" and 48 hex digits) found in the process's writable memory: the
    URL the client built for the browser. The only way to learn the state when no browser gets it."""
    found = set()
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", 0) as memory:
        for line in maps:
            fields = line.split()
            name = fields[5] if len(fields) > 5 else ""
            if not fields[1].startswith("rw") or name not in ("", "[heap]"):
                continue
            start_address, end_address = (int(x, 16) for x in fields[0].split("-"))
            if end_address - start_address > 1 << 28:
                continue
            try:
                memory.seek(start_address)
                data = memory.read(end_address - start_address)
            except (OSError, ValueError):
                continue
            found.update(m.group(1).decode() for m in re.finditer(rb"state=([0-9a-f]{48})(?![0-9a-f])", data))
    return found


def state_entry(x=40, y=50, width=1000, height=700):
    return {"x": x, "y": y, "has_position": True, "width": width, "height": height, "maximized": False,
            "fullscreen": False, "visible": True, "decorated": True}


OTHER_ENTRY = state_entry(11, 22, 640, 480)


# -- the session bus and the notification service --------------------------------------------

FROZEN_BUS = ("GTK asks the session bus for its document portal synchronously, with no time-out, while "
              "WebKit builds the web view (g_bus_get_sync under gtk_target_list_add_uri_targets): a bus that "
              "accepts connections but never answers holds the main thread before the page loads")
BUS_FAULTS = ["no bus address", "a bogus bus address",
              pytest.param("a frozen session bus", marks=pytest.mark.xfail(strict=True, reason=FROZEN_BUS)),
              "no notification service", "a notification service that never answers"]


# Three calls in a row, each timed, then one through the page's Notification class.
CALLS_IN_A_ROW = """(async () => {
    const answers = [];
    for (let i = 0; i < 3; i++) {
        const start = performance.now();
        const value = await window.__APPSHELL_INVOKE__("notify", {title: "first " + i, body: "b"});
        answers.push([value, performance.now() - start]);
    }
    new Notification("by the class");
    return answers;
})()"""


@pytest.mark.parametrize("fault", BUS_FAULTS)
def test_notify_answers_and_the_page_keeps_running_whatever_the_bus_does(request, launch, site, session_bus,
                                                                         tmp_path, fault):
    """Must hold: `notify` answers null at once, call after call, and the page's Notification class
    goes through too; the page's timer keeps firing through the bus's time-out; later calls answer
    too; and the instance still serves a hand-over."""
    env, without, recorder = {}, (), None
    if fault == "no bus address":
        # Also no dbus-launch on PATH: GIO would otherwise autolaunch a session bus on the display.
        empty_bin = tmp_path / "empty-bin"
        empty_bin.mkdir()
        env, without = {"PATH": str(empty_bin)}, ("DBUS_SESSION_BUS_ADDRESS",)
    elif fault == "a bogus bus address":
        env = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-such-bus"}
    elif fault == "a frozen session bus":
        # The daemon still accepts connections (the kernel queues them) but answers nothing.
        freeze(request, session_bus)
    elif fault == "a notification service that never answers":
        recorder = request.getfixturevalue("silent_notifications")
    start(launch, env=env, without=without)
    try:
        app = site.wait_for_load("/app", timeout=15)
    except AssertionError:
        pytest.fail(f"with {fault}, the app page never loaded within 15 s; the site saw "
                    f"{[r.target for r in site.requests]}", pytrace=False)

    first = site.run_js(timer_gaps_js(CALLS_IN_A_ROW, watch_ms=int((NOTIFY_TIMEOUT + 2) * 1000)), timeout=30,
                        page=app["page"])
    print(f"{fault}: three notify calls answered in {first['took']:.0f} ms; worst timer gap {first['worst']:.0f} ms")
    assert first["ok"], first
    assert [value for value, _ in first["value"]] == [None, None, None], first
    assert first["took"] < 1000
    # Past the time the program gives the service to answer, the page has kept running all along.
    assert first["worst"] < 1000
    assert first["ticks"] >= 30, first

    second = site.run_js(timer_gaps_js(notify_js("second"), watch_ms=100), page=app["page"])
    assert second["ok"] and second["value"] is None, second
    if recorder is not None:
        # Every call went out: the first ones' time-outs did not wedge the connection.
        recorder.wait_for_notification(lambda n: n["summary"] == "second")
        assert [n["summary"] for n in recorder.notifications()] == ["first 0", "first 1", "first 2", "by the class",
                                                                    "second"]
    assert hand_over_invite(launch, site, "after-the-bus") < 5


# -- no default browser or mail client ----------------------------------------------------------

@pytest.mark.parametrize("handlers", ["an empty mimeapps.list", "no handler registered at all"])
def test_without_a_browser_links_and_sign_in_are_still_kept_out_of_the_window(launch, site, other_site, desktop,
                                                                              notifications, handlers):
    """Must hold: a link to another site, a mailto link and a sign-in request are all cancelled (the
    same page stays, at /app), nothing else opens, the sign-in state stays pending (the return link
    carrying the state the client made still signs in) and the client keeps working."""
    (desktop.config_home / "mimeapps.list").write_text("")
    if handlers == "no handler registered at all":
        (desktop.config_home / "mimeapps.list").unlink()
        for entry in (desktop.data_home / "applications").iterdir():
            entry.unlink()
    env = hide_system_applications(desktop)
    assert desktop.gio_open(other_site.url("/landing"), env).returncode != 0, "a browser is still registered"

    client = launch(env=env)
    app = site.wait_for_load("/app")
    window = client.window()
    place_and_click(site, window, app["page"], f'<a href="{other_site.url("/landing")}">elsewhere</a>')
    place_and_click(site, window, app["page"], '<a href="mailto:someone@example.com">mail</a>')
    # Queued, not awaited: the refused navigation may abort the report of its own answer.
    site.queue_js('location.href = "/desktop-auth?provider=x"; return true', page=app["page"])
    # Once the client has made the URL for the browser (a state in it), the request was decided.
    try:
        pending_states_in_memory(client.pid)
    except PermissionError:
        pytest.skip("this user may not read the client's memory (ptrace rules), where the sign-in state is")
    states = wait_until(lambda: pending_states_in_memory(client.pid), 10, message="the sign-in URL in memory")
    assert len(states) == 1, states
    page_still_answers(site, app["page"])
    assert ask(site, notify_js("still here"), app["page"]) is None
    notifications.wait_for_notification(lambda n: n["summary"] == "still here")
    assert desktop.opened_urls() == [] and desktop.mailed_urls() == []
    assert [r for r in other_site.requests] == []
    assert [r.get("page") for r in site.reports if r.get("kind") == "load"] == [app["page"]]

    since = len(site.reports)
    returned = launch(f"velto://auth?token=after-no-browser&state={states.pop()}")
    assert returned.wait_exit(10) == 0
    signed_in = site.wait_for_load("/desktop-auth", since=since)
    assert signed_in["href"] == SITE_URL + "/desktop-auth?token=after-no-browser"


@pytest.mark.parametrize("how", ["link", "location.href"])
def test_a_link_to_another_site_that_the_client_cannot_reach_still_goes_to_the_browser(client, site, desktop, how):
    """Must hold: a link to another site goes to the browser whether or not the client itself could
    load it (here nothing listens on its port: the browser may have a proxy, a VPN, or better luck);
    the window stays on its page."""
    unreachable = "http://127.0.0.1:47803/elsewhere"
    app = site.wait_for_load("/app")
    if how == "link":
        place_and_click(site, client.window(), app["page"], f'<a href="{unreachable}">elsewhere</a>')
    else:
        site.queue_js(f'location.href = "{unreachable}"; return true', page=app["page"])
    try:
        desktop.wait_for_opened_url(lambda url: url == unreachable, timeout=5)
    except AssertionError:
        pass
    try:
        page_still_answers(site, app["page"])
        window = "still on the site's page"
    except AssertionError:
        window = "no longer on the site's page"
    assert (desktop.opened_urls(), window) == ([unreachable], "still on the site's page")


# -- the window-state file ----------------------------------------------------------------------

TRUNCATED = json.dumps({"main": state_entry(), "other": OTHER_ENTRY}, indent=2)
ONE_WINDOW = json.dumps({"main": state_entry(300, 200)})
DAMAGED_STATE = {
    # name: (what to put in place of the file, whether a save can succeed, whether "other" must survive)
    "missing": (None, True, False),
    "empty": (b"", True, False),
    "truncated": (TRUNCATED[:len(TRUNCATED) // 2].encode(), True, False),
    "truncated, one window": (ONE_WINDOW[:len(ONE_WINDOW) // 2].encode(), True, False),
    "not JSON": (b"\x00\xffwindow state?\n{{{", True, False),
    "a line of text": (b"window state: 1000x700+300+200\n", True, False),
    "JSON but not an object": (b"[1, 2, 3]", True, False),
    "wrong types": (json.dumps({"main": {**state_entry(), "width": "1000", "height": 700.0, "visible": 1},
                                "other": OTHER_ENTRY}).encode(), True, True),
    "the width alone a text": (ONE_WINDOW.replace("1000", '"1000"').encode(), True, False),
    "values out of range": (json.dumps({"main": {**state_entry(), "width": 0, "height": -5, "x": 10 ** 12},
                                        "other": OTHER_ENTRY}).encode(), True, True),
    "a folder in its place": ("folder", False, False),
    "read-only folder": ("read-only folder", False, True),
    "read-only file": ("read-only file", True, True),
}


@pytest.mark.parametrize("damage", list(DAMAGED_STATE))
def test_a_damaged_window_state_file_means_defaults_and_a_later_save_keeps_other_windows(launch, site, desktop,
                                                                                         damage):
    """Must hold: the client starts with its default size (1280x820); closing it saves "main" where
    the file can be written, keeps another window's readable entry, and leaves no temporary file;
    where it cannot be written, the file or folder is left exactly as it was."""
    folder = desktop.config_home / STATE_FOLDER
    folder.mkdir(exist_ok=True)
    path = folder / STATE_FILE
    content, can_save, keeps_other = DAMAGED_STATE[damage]
    wrapper = ()
    if content == "folder":
        path.mkdir()
        (path / "keep.txt").write_text("mine")
    elif content in ("read-only folder", "read-only file"):
        path.write_text(json.dumps({"other": OTHER_ENTRY}))
        (folder if content == "read-only folder" else path).chmod(0o500 if content == "read-only folder" else 0o400)
        wrapper = without_dac_override()
    elif content is not None:
        path.write_bytes(content)
    before = sorted(os.listdir(folder))
    before_bytes = path.read_bytes() if path.is_file() else None

    try:
        client = start(launch, wrapper=wrapper)
        window = client.window()
        site.wait_for_load("/app")
        assert window.inner_size() == DEFAULT_SIZE
        window.close()
        assert client.wait_exit(15) == 0
    finally:
        folder.chmod(0o700)

    if can_save:
        saved = json.loads(path.read_text())
        assert isinstance(saved.get("main"), dict), saved
        assert (saved["main"]["width"], saved["main"]["height"]) == DEFAULT_SIZE, saved
        if keeps_other:
            assert saved["other"] == {**OTHER_ENTRY}, saved
        assert sorted(os.listdir(folder)) == [STATE_FILE]
    elif content == "folder":
        assert path.is_dir() and os.listdir(path) == ["keep.txt"]
        assert sorted(os.listdir(folder)) == before
    else:
        assert path.read_bytes() == before_bytes and sorted(os.listdir(folder)) == before


# -- kill -9 at bad moments ---------------------------------------------------------------------

def test_kill_9_at_any_moment_leaves_a_whole_state_file_and_the_next_launch_starts(launch, site, desktop):
    """Must hold, after every kill: the next launch gets a window (no stale lock or socket stops it),
    and the state file is either the one from before the round or a new whole one (valid JSON, the
    other window's entry kept). Rounds: during start-up, with the app open, and a few milliseconds
    after the window was closed (while the state is being saved)."""
    seed = int(os.environ.get("VELTO_E2E_SEED", time.time()))
    rng = random.Random(seed)
    print(f"kill -9 rounds with seed {seed} (VELTO_E2E_SEED repeats them)")
    folder = desktop.config_home / STATE_FOLDER
    folder.mkdir()
    path = folder / STATE_FILE
    path.write_text(json.dumps({"other": OTHER_ENTRY}))
    rounds = [("start-up", rng.uniform(0.05, 1.5)), ("start-up", rng.uniform(0.05, 1.5)), ("app open", 0.0)]
    rounds += [("after close", delay) for delay in sorted(rng.uniform(0.0, 0.04) for _ in range(8))]
    outcomes = []
    for index, (moment, delay) in enumerate(rounds):
        old = path.read_bytes()
        client = launch(name=f"round-{index}")
        if moment == "start-up":
            time.sleep(delay)
        else:
            window = client.window()
            site.wait_for_load("/app", since=len(site.reports))
            window.resize(1000 + 10 * index, 700 + 5 * index)
            if moment == "after close":
                # The close goes out from another process, so the kill can land before, during
                # or after the save that it starts.
                window.activate()
                subprocess.Popen(["xdotool", "key", "--clearmodifiers", "alt+F4"], env=window.env)
                time.sleep(delay)
        alive = client.running()
        if alive:
            os.kill(client.pid, signal.SIGKILL)
        client.process.wait(10)
        client.stop()
        now = path.read_bytes()
        if now == old:
            outcomes.append((moment, round(delay * 1000, 1), "old" if alive else "old (had exited)"))
        else:
            saved = json.loads(now)
            assert saved["other"] == OTHER_ENTRY and isinstance(saved["main"]["width"], int), saved
            outcomes.append((moment, round(delay * 1000, 1), "new"))
    leftovers = sorted(set(os.listdir(folder)) - {STATE_FILE})
    print("rounds (moment, delay ms, file):", outcomes)
    print("left in the state folder:", leftovers)

    last = launch(name="after-the-kills")
    last.window()
    site.wait_for_load("/app", since=len(site.reports))
    assert hand_over_invite(launch, site, "after-kills") < 5


# -- the hand-over folder -----------------------------------------------------------------------

def test_without_a_runtime_folder_another_users_folder_under_tmp_stops_nothing(launch, site, desktop):
    """Must hold: with XDG_RUNTIME_DIR unset, a folder that another user made first where a client
    once kept its lock (/tmp/<identifier>-<uid>) changes nothing: the client starts, keeps its lock
    and socket in a private folder in the user's cache folder, and serves second launches."""
    if os.geteuid() != 0:
        pytest.skip("needs root to make a folder as another user")
    squatted = Path(f"/tmp/app.velto.desktop-{os.geteuid()}")
    made = not squatted.exists()
    if made:
        squatted.mkdir(mode=0o755)
        os.chown(squatted, 65534, 65534)
    try:
        client = start(launch, without=("XDG_RUNTIME_DIR",))
        client.window()
        site.wait_for_load("/app")
        private = desktop.cache_home / "app.velto.desktop" / "single-instance"
        assert (private / handover.SOCKET_NAME).is_socket()
        assert private.stat().st_mode & 0o777 == 0o700
        since = len(site.requests)
        second = start(launch, "velto://invite/without-a-runtime-folder", without=("XDG_RUNTIME_DIR",))
        assert second.wait_exit(10) == 0, second.stderr()
        site.wait_for_request("/invite/without-a-runtime-folder", since=since)
    finally:
        if made:
            squatted.rmdir()


# -- the hand-over socket -----------------------------------------------------------------------

def test_a_plain_file_at_the_socket_path_is_reported_and_left_alone(launch, site, desktop):
    """Must hold: the client does not delete what it did not make; it says which path is in the way
    and stops (status 101) within the hand-over time-out, without a window; once the file is gone,
    it starts."""
    path = desktop.runtime_dir / handover.SOCKET_NAME
    path.write_text("not a socket\n")
    blocked = launch()
    assert blocked.wait_exit(10) == 101
    assert str(path) in blocked.stderr()
    assert path.read_text() == "not a socket\n"
    assert site.requests == []

    path.unlink()
    launch().window()
    site.wait_for_load("/app")


def test_a_socket_replaced_by_a_plain_file_while_running_fails_second_launches_cleanly(launch, client, site,
                                                                                      desktop):
    """Must hold: with the running instance's socket replaced by a plain file, a second launch opens
    no second window: it reports that the instance cannot be reached and stops (101) within a few
    seconds; the running instance is unaffected."""
    client.window()
    app = site.wait_for_load("/app")
    path = desktop.runtime_dir / handover.SOCKET_NAME
    path.unlink()
    path.write_text("not a socket\n")
    began = time.monotonic()
    second = launch("velto://invite/through-a-file")
    assert second.wait_exit(15) == 101
    took = time.monotonic() - began
    print(f"the second launch gave up after {took:.2f} s: {second.stderr().strip()}")
    assert took < 10
    assert "cannot be reached" in second.stderr()
    assert site.requests_to("/invite/") == []
    assert client.running()
    page_still_answers(site, app["page"])


def test_a_stale_socket_of_a_killed_instance_does_not_stop_the_next(launch, site, desktop):
    """Must hold: after kill -9 the socket file is left behind; the next launch becomes the running
    instance anyway and serves second launches at once."""
    first = launch()
    first.window()
    site.wait_for_load("/app")
    os.kill(first.pid, signal.SIGKILL)
    first.process.wait(10)
    first.stop()
    stale = desktop.runtime_dir / handover.SOCKET_NAME
    assert stale.is_socket()

    since = len(site.reports)
    launch().window()
    site.wait_for_load("/app", since=since)
    assert hand_over_invite(launch, site, "after-a-stale-socket") < 5


PEERS = {
    # name: (what the peer sends, whether it holds the connection open, whether the instance acts on it)
    "a well-formed hand-over (control)": (handover.encode(["velto-desktop", "velto://invite/from-a-peer"]),
                                          False, True),
    "connects and sends nothing": (b"", True, False),
    "sends half a message and stops": (handover.encode(["velto-desktop", "velto://invite/from-a-peer"])[:20],
                                       True, False),
    "sends garbage": (random.Random(7).randbytes(4096), False, False),
    "sends a well-formed hand-over with bytes after it": (
        handover.encode(["velto-desktop", "velto://invite/from-a-peer"]) + b"\x00", False, False),
    "sends a message larger than the limit": (
        handover.encode(["velto-desktop", "velto://invite/from-a-peer", "x" * handover.MAX_BYTES]), False, False),
    "announces a huge message": (b"ASH\x01" + (0xFFFFFFF0).to_bytes(4, "little") + b"\x00" * 64, False, False),
}


@pytest.mark.parametrize("peer", list(PEERS))
def test_the_instance_survives_any_peer_and_still_serves_a_real_launch(launch, client, site, desktop, peer):
    """Must hold: a peer that is not a well-formed launch gets no confirmation and makes nothing
    happen; the instance keeps running and a real second launch is served promptly afterwards (or,
    for a peer that holds its connection open, while it does: within the 2 s hand-over time-out)."""
    client.window()
    site.wait_for_load("/app")
    path = desktop.runtime_dir / handover.SOCKET_NAME
    payload, holds, acted_on = PEERS[peer]
    if holds:
        held = handover.connect(path)
        held.sendall(payload)
        took = hand_over_invite(launch, site, "while-a-peer-holds")
        held.settimeout(3)
        try:
            got = held.recv(16)
        except (ConnectionResetError, TimeoutError):
            got = b""
        held.close()
        assert got != handover.CONFIRMATION
    else:
        _, got, _ = handover.exchange(path, payload)
        assert (got == handover.CONFIRMATION) == acted_on, got
        if acted_on:
            site.wait_for_load("/invite/from-a-peer")
        took = hand_over_invite(launch, site, "after-a-peer")
    print(f"{peer}: the real second launch was served in {took:.2f} s")
    assert took < 5
    assert client.running()
    if not acted_on:
        assert site.requests_to("/invite/from-a-peer") == []


# -- the site misbehaving -----------------------------------------------------------------------

APP_PAGE = agent_page("Velto app")
SITE_FAULTS = {
    "down at start": None,
    "503 on /app": Response(503, agent_page("Velto is down", channel="error"), "text/html; charset=utf-8"),
    "connection reset mid-response": Partial(html(APP_PAGE), sent=len(APP_PAGE) // 3, then=Reset()),
    "a response that never ends": Partial(html(APP_PAGE), sent=len(APP_PAGE) // 3, then=Hang()),
    "/app redirects to another origin": "redirect",
}


@pytest.mark.parametrize("fault", list(SITE_FAULTS))
def test_the_window_survives_a_misbehaving_site(launch, site, other_site, desktop, fault):
    """Must hold: the client keeps its one window and nothing of another origin runs in it (a redirect
    away is handed to the browser); it recovers: a site that comes back opens the app by itself, and
    after any other fault a deep link still loads its page in the window."""
    responder = SITE_FAULTS[fault]
    other_site.route("/landing", html(agent_page("Elsewhere", channel="elsewhere")))
    if fault == "down at start":
        site.down()
    elif responder == "redirect":
        site.route("/app", redirect(other_site.url("/landing")))
    else:
        site.route("/app", responder)
    client = launch()
    window = client.window()

    if fault == "down at start":
        time.sleep(1)
        site.up()
        # The start page probes again every 5 s.
        site.wait_for_load("/app", timeout=15)
    else:
        site.wait_for_request("/app")
        if fault == "503 on /app":
            assert site.wait_for_load("/app", channel="error")["title"] == "Velto is down"
        elif responder == "redirect":
            desktop.wait_for_opened_url(lambda url: url == other_site.url("/landing"))
        else:
            time.sleep(2)
        assert window.title() == "Velto"
        assert hand_over_invite(launch, site, "after-a-site-fault") < 5
        site.wait_for_load("/invite/after-a-site-fault", channel="invite")
    assert client.running()
    assert [r.target for r in other_site.requests] == []
    assert [r for r in site.reports if r.get("channel") == "elsewhere"] == []
