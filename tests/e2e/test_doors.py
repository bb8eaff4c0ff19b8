"""Doors that must stay shut: the bridge for anyone without the invoke key or outside the site, pages of
other origins in the window, return links without the pending state, and hand-overs from another user."""

import json
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path

import pytest

from harness import handover
from harness.client import SITE_URL
from harness.pages import place_and_click
from harness.site import agent_page, ask, html

OTHER_USER = "velto-e2e-other"


def post_directly(message_js):
    """Page code: posts `message_js` to a message handler of the layer's itself, as a page without the
    bridge function would try, and returns what came back ("ok: ...", "refused: ..." or "no handler")."""
    return f"""(async () => {{
        const handlers = window.webkit && window.webkit.messageHandlers;
        const handler = handlers && (handlers.appshell || handlers["appshell-navigation"]);
        if (!handler) return "no handler";
        try {{ return "ok: " + JSON.stringify(await handler.postMessage({message_js})); }}
        catch (e) {{ return "refused: " + (e && e.message); }}
    }})()"""


KEY = secrets.token_hex(32)
FORGED_KEYS = {
    "no key": "'{\"cmd\": \"notify\", \"args\": {\"title\": \"forged: no key\", \"body\": \"\"}}'",
    "a guessed key": "'%s\\n{\"cmd\": \"notify\", \"args\": {\"title\": \"forged: guessed key\", \"body\": \"\"}}'" % KEY,
    "an empty key": "'\\n{\"cmd\": \"notify\", \"args\": {\"title\": \"forged: empty key\", \"body\": \"\"}}'",
    "an object, as the bridge once took": "{cmd: 'notify', args: {title: 'forged: object', body: ''}, key: '%s'}" % KEY,
    "a number": "17",
}


# -- the bridge -------------------------------------------------------------------------------

@pytest.mark.parametrize("caller", ["a cross-origin frame", "the site's own main frame"])
def test_no_page_reaches_the_bridges_handler(launch, site, other_site, notifications, caller):
    """Must hold: a cross-origin frame has no bridge function and cannot reach its parent's; neither it
    nor the site's own page can even reach the layer's message handlers (they live in a script world
    of the layer's own), so no message without the key, with a guessed or an empty one, or in any
    other form, shows anything. The bridge itself still works."""
    other_site.route("/frame", html(agent_page("Frame", channel="frame")))
    site.route("/app", html(agent_page("Velto app", body=f'<iframe src="{other_site.url("/frame")}"></iframe>')))
    launch()
    app = site.wait_for_load("/app")
    frame = other_site.wait_for_load("/frame", channel="frame")
    if caller == "a cross-origin frame":
        def run(code):
            return other_site.run_js(code, channel="frame", page=frame["page"])
        assert run("typeof window.__APPSHELL_INVOKE__") == "undefined"
        assert run("(() => { try { return typeof parent.__APPSHELL_INVOKE__; } catch (e) { return e.name; } })()") \
            == "SecurityError"
    else:
        def run(code):
            return site.run_js(code, page=app["page"])

    answers = {name: run(post_directly(message)) for name, message in FORGED_KEYS.items()}
    print(f"{caller}: {answers}")
    for name, answer in answers.items():
        assert answer == "no handler", (name, answer)

    # The control, last: once it is shown, anything the forged calls had shown would be shown too.
    assert site.run_js('window.__APPSHELL_INVOKE__("notify", {title: "the real one", body: ""})',
                       page=app["page"]) is None
    notifications.wait_for_notification(lambda n: n["summary"] == "the real one")
    assert [n["summary"] for n in notifications.notifications()] == ["the real one"]


# -- pages that are not the site's ------------------------------------------------------------

# A page of another origin that, if it ever ran in the window, would say so and try the bridge.
INTRUDER_SCRIPT = """<script>(async () => {
  const report = {kind: "intruder", href: location.href.slice(0, 60), top: window === window.top,
                  bridge: typeof window.__APPSHELL_INVOKE__};
  try { report.answer = await window.__APPSHELL_INVOKE__("notify", {title: "intruder", body: ""}); }
  catch (e) { report.error = String(e); }
  fetch("%(site)s/report", {method: "POST", mode: "no-cors", body: JSON.stringify(report)});
})();</script>"""


@pytest.mark.parametrize("how", ["a cross-origin frame sets top.location", "a cross-origin frame's target=_top link",
                                 "a data: URL opened by the site's script"])
def test_a_page_of_another_origin_never_runs_in_the_window(launch, site, other_site, desktop, notifications, how):
    """Must hold: whatever takes the window to a page that is not the site's, that page never runs in
    it (it reports nothing, calls nothing, shows no notification), and the site's page stays."""
    intruder = INTRUDER_SCRIPT % {"site": SITE_URL}
    other_site.route("/landing", html("<!doctype html><title>Elsewhere</title>" + intruder))
    # The frame covers the window's top-left corner, so that a click there lands in the frame.
    other_site.route("/frame", html(agent_page("Frame", channel="app")))
    site.route("/app", html(agent_page("Velto app", body=(
        f'<iframe src="{other_site.url("/frame")}" style="position: fixed; left: 0; top: 0; width: 600px; '
        'height: 400px; border: 0"></iframe>'))))
    client = launch()
    app = site.wait_for_load("/app")
    frame = other_site.wait_for_load("/frame")

    if how == "a cross-origin frame sets top.location":
        other_site.queue_js(f'top.location = {json.dumps(other_site.url("/landing"))}; return true', page=frame["page"])
    elif how == "a cross-origin frame's target=_top link":
        place_and_click(other_site, client.window(), frame["page"],
                        f'<a href="{other_site.url("/landing")}" target="_top">elsewhere</a>')
    else:
        page = "data:text/html," + urllib.parse.quote("<!doctype html><title>Data</title>" + intruder)
        site.queue_js(f"location.href = {json.dumps(page)}; return true", page=app["page"])

    # Long enough for a page that was let in to load and report (a load here takes ~50 ms).
    time.sleep(3)
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"
    assert [r.data for r in site.reports if r.get("kind") == "intruder"] == []
    assert notifications.notifications() == []
    print(f"{how}: the browser was given {desktop.opened_urls()}; the other origin saw "
          f"{[r.target for r in other_site.requests if r.path == '/landing']}")


def test_a_cross_origin_frame_cannot_send_the_browser_anywhere_without_a_click(launch, site, other_site, desktop):
    """Must hold: a frame of another origin inside the site (an embed, an advertisement) that sets
    top.location by script, with no click of the person's, neither takes the window away nor makes
    the client open the URL in the system browser, however often it tries."""
    other_site.route("/landing", html("<!doctype html><title>Elsewhere</title>elsewhere"))
    other_site.route("/frame", html(agent_page("Frame", channel="frame")))
    site.route("/app", html(agent_page("Velto app", body=f'<iframe src="{other_site.url("/frame")}"></iframe>')))
    launch()
    app = site.wait_for_load("/app")
    frame = other_site.wait_for_load("/frame", channel="frame")
    other_site.queue_js(f"""
        for (let i = 1; i <= 5; i++) {{
            top.location = {json.dumps(other_site.url("/landing"))} + "?attempt=" + i;
            await new Promise((resolve) => setTimeout(resolve, 300));
        }}
        return true""", channel="frame", page=frame["page"])
    # The frame's five attempts take 1.5 s; a refused one is decided when its answer comes.
    time.sleep(3)
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"
    print(f"the browser was given {desktop.opened_urls()}; the other origin was asked for "
          f"{[r.target for r in other_site.requests if r.path == '/landing']}")
    assert desktop.opened_urls() == []


# -- return links -----------------------------------------------------------------------------

RETURN_LINKS = {
    "a guessed state": lambda state: f"velto://auth?token=T-guess&state={secrets.token_hex(24)}",
    "an empty state": lambda state: "velto://auth?token=T-empty&state=",
    "no state": lambda state: "velto://auth?token=T-none",
    "the state in capitals": lambda state: f"velto://auth?token=T-caps&state={state.upper()}",
    "the state cut short": lambda state: f"velto://auth?token=T-short&state={state[:-1]}",
    "the state with more after it": lambda state: f"velto://auth?token=T-long&state={state}0",
    "a replayed state": None,
}


def start_sign_in(launch, site, desktop):
    """The site asks for a sign-in; returns the client and the state the browser was given."""
    client = launch()
    app = site.wait_for_load("/app")
    site.queue_js('location.href = "/desktop-auth?provider=x"; return true', page=app["page"])
    url = desktop.wait_for_opened_url(lambda u: "/desktop-auth?provider=x&state=" in u)
    state = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["state"][0]
    assert len(state) == 48
    return client, state


def hand_over(launch, link):
    second = launch(link)
    assert second.wait_exit(10) == 0, second.stderr()


@pytest.mark.parametrize("link", list(RETURN_LINKS))
def test_a_return_link_without_the_pending_state_does_nothing(launch, site, desktop, link):
    """Must hold: a return link whose state is not exactly the pending one (or that was used already)
    takes the window nowhere; and since every return link uses the pending state up, a wrong one
    also spends it, so that states cannot be guessed one after another."""
    client, state = start_sign_in(launch, site, desktop)
    if link == "a replayed state":
        hand_over(launch, f"velto://auth?token=T-first&state={state}")
        site.wait_for_load("/desktop-auth", channel="desktop-auth")
        hand_over(launch, f"velto://auth?token=T-replayed&state={state}")
    else:
        hand_over(launch, RETURN_LINKS[link](state))
        # The right state, after a wrong one: already spent.
        hand_over(launch, f"velto://auth?token=T-after&state={state}")
    # A deep link handled after them: once it is loaded, anything they did would have been done.
    hand_over(launch, "velto://invite/after-the-return-links")
    site.wait_for_load("/invite/after-the-return-links", channel="invite")
    completions = [r.target for r in site.requests if r.path == "/desktop-auth" and "token=" in r.target]
    assert completions == (["/desktop-auth?token=T-first"] if link == "a replayed state" else [])
    assert client.running()


# -- another user -----------------------------------------------------------------------------

@pytest.fixture
def other_user():
    """(uid, gid) of a local user that is not the one running the client; made when missing."""
    if os.geteuid() != 0:
        pytest.skip("needs root: makes a user and runs processes as that user")
    try:
        entry = pwd.getpwnam(OTHER_USER)
    except KeyError:
        subprocess.run(["useradd", "-M", "-s", "/usr/sbin/nologin", OTHER_USER], check=True, capture_output=True)
        entry = pwd.getpwnam(OTHER_USER)
    return entry.pw_uid, entry.pw_gid


@pytest.fixture
def shared_runtime_dir():
    """A runtime folder outside the test's own (0700) temporary tree, so that only its own mode
    decides whether another user gets in."""
    path = Path(tempfile.mkdtemp(prefix="velto-e2e-runtime-", dir="/tmp"))
    yield path
    shutil.rmtree(path, ignore_errors=True)


def as_user(user, argv, env, timeout=30):
    uid, gid = user
    return subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--", *argv],
                          env=env, capture_output=True, text=True, timeout=timeout)


PEER = r"""
import socket, sys
peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
peer.settimeout(5)
try:
    peer.connect(sys.argv[1])
except OSError as error:
    print("connect:", type(error).__name__)
    sys.exit(0)
try:
    peer.sendall(bytes.fromhex(sys.argv[2]))
    peer.shutdown(socket.SHUT_WR)
except OSError as error:
    # The instance may refuse and close before the message is all written.
    print("send:", type(error).__name__)
reply = b""
try:
    while chunk := peer.recv(16):
        reply += chunk
except OSError as error:
    print("recv:", type(error).__name__)
print("reply:", reply.hex() or "none")
"""


def peer_as(user, socket_path, link):
    message = handover.encode(["velto-desktop", link]).hex()
    result = as_user(user, ["/usr/bin/python3", "-c", PEER, str(socket_path), message], {"PATH": "/usr/bin:/bin"})
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def start_instance(launch, site, runtime_dir):
    client = launch(env={"XDG_RUNTIME_DIR": str(runtime_dir)})
    client.window()
    site.wait_for_load("/app")
    return client


def still_serves(launch, site, runtime_dir, code):
    since = len(site.requests)
    began = time.monotonic()
    second = launch(f"velto://invite/{code}", env={"XDG_RUNTIME_DIR": str(runtime_dir)})
    assert second.wait_exit(10) == 0, second.stderr()
    site.wait_for_request(f"/invite/{code}", since=since)
    return time.monotonic() - began


def test_another_user_cannot_reach_the_instance_through_its_private_folder(launch, site, other_user,
                                                                           shared_runtime_dir, tmp_path):
    """Must hold: with the runtime folder as the client keeps it (0700), another user's raw peer
    cannot even connect, and another user's client given the same XDG_RUNTIME_DIR hands nothing
    over (it goes to a folder of its own); the window does not move and the instance keeps serving."""
    client = start_instance(launch, site, shared_runtime_dir)
    assert shared_runtime_dir.stat().st_mode & 0o777 == 0o700
    socket_path = shared_runtime_dir / handover.SOCKET_NAME
    assert peer_as(other_user, socket_path, "velto://invite/from-another-user") == "connect: PermissionError"

    home = tmp_path / "other-home"
    home.mkdir()
    os.chown(home, *other_user)
    fallback = Path(f"/tmp/app.velto.desktop-{other_user[0]}")
    fallback_existed = fallback.exists()
    # No display: should it become an instance of its own, it cannot show a window of its own.
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": str(shared_runtime_dir),
           "XDG_CONFIG_HOME": str(home / "config"), "XDG_DATA_HOME": str(home / "data"),
           "XDG_CACHE_HOME": str(home / "cache"), "LANG": "C.UTF-8"}
    try:
        other = as_user(other_user, [str(launch.binary), "velto://invite/from-another-user"], env)
    finally:
        if not fallback_existed:
            shutil.rmtree(fallback, ignore_errors=True)
    print(f"another user's client: exit {other.returncode}; stderr: {other.stderr.strip()[:500]}")
    assert other.returncode != 0, "another user's launch reported a hand-over"
    took = still_serves(launch, site, shared_runtime_dir, "after-another-user")
    assert site.requests_to("/invite/from-another-user") == []
    assert took < 5 and client.running()


def test_the_instance_refuses_another_users_hand_over_even_with_the_folder_opened(launch, site, other_user,
                                                                                  shared_runtime_dir):
    """Must hold: with the folder and the socket opened to everyone after the start (a widened mode),
    another user's well-formed hand-over is refused by the peer's credentials: no confirmation, no
    navigation; the instance keeps serving its own user."""
    client = start_instance(launch, site, shared_runtime_dir)
    socket_path = shared_runtime_dir / handover.SOCKET_NAME
    shared_runtime_dir.chmod(0o711)
    socket_path.chmod(0o666)
    answer = peer_as(other_user, socket_path, "velto://invite/from-another-user")
    print(f"another user's peer with the folder opened: {answer}")
    assert answer.endswith("reply: none"), answer
    took = still_serves(launch, site, shared_runtime_dir, "after-another-user")
    assert site.requests_to("/invite/from-another-user") == []
    assert took < 5 and client.running()
