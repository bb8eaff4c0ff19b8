"""Links of the scheme "velto" as a user meets them: the sign-in that returns from the browser, invitation
links, links given to the first launch, and the desktop entry that makes the desktop hand them over."""

import os
import re
import subprocess
import time
from pathlib import Path
from urllib.parse import urlsplit

import pytest

from harness.client import SITE_URL
from harness.pages import ask_page, place_and_click
from harness.waiting import wait_until
from test_startup import wait_for_start_page

DESKTOP_ENTRY = "app.velto.desktop.desktop"
TOKEN = "e2eToken-123_abc.XYZ"
# Long enough for a link that was (wrongly) taken to have reached the site.
QUIET = 3.0


# -- helpers -----------------------------------------------------------------------------------

def hand_over(launch, link):
    """A second launch with `link`, as the desktop starts the handler; it hands over and exits 0."""
    second = launch(link, name=f"hand-over-{len(launch.clients) + 1}")
    assert second.wait_exit(15) == 0, second.stderr()
    return second


def start_sign_in(site, desktop, window, page):
    """The person clicks the site's sign-in link; returns the state handed to the browser."""
    before = len(desktop.opened_urls())
    place_and_click(site, window, page, '<a href="/desktop-auth?provider=x">Sign in</a>')
    wait_until(lambda: len(desktop.opened_urls()) > before, 10, message="the sign-in URL in the browser")
    opened = desktop.opened_urls()[-1]
    match = re.fullmatch(re.escape(SITE_URL) + r"/desktop-auth\?provider=x&state=([0-9a-f]{48})", opened)
    assert match, opened
    return match.group(1)


def minimise(window):
    window.minimise()
    wait_until(window.minimised, 10, message="the window to be minimised")


def wait_until_forward(window, display):
    wait_until(lambda: not window.minimised() and display.active_window() == window.id, 10,
               message=f"the window to come forward (active: {display.active_window()}, window: {window.id})")


def pages_loaded(site):
    """The path and query of every page that loaded, in order."""
    return [urlsplit(r["href"])._replace(scheme="", netloc="").geturl() for r in site.reports if r.get("kind") == "load"]


def page_requests(site):
    """What the window asked of the site, without the agents' own traffic."""
    return [r.target for r in site.requests if r.path not in ("/next", "/report")]


def assert_quiet(site, *, requests_before, loads_before):
    time.sleep(QUIET)
    assert page_requests(site)[requests_before:] == []
    assert pages_loaded(site)[loads_before:] == []


# -- the sign-in round trip --------------------------------------------------------------------

def test_return_link_completes_the_latest_sign_in_once(launch, site, desktop, display):
    client = launch()
    window = client.window()
    app = site.wait_for_load("/app")
    start_sign_in(site, desktop, window, app["page"])
    state = start_sign_in(site, desktop, window, app["page"])
    minimise(window)

    link = f"velto://auth?token={TOKEN}&state={state}"
    hand_over(launch, link)
    signed_in = site.wait_for_load("/desktop-auth")
    assert signed_in["href"] == f"{SITE_URL}/desktop-auth?token={TOKEN}"
    assert site.requests_to("/desktop-auth")[-1].target == f"/desktop-auth?token={TOKEN}"
    assert client.running()
    wait_until_forward(window, display)

    # The state is used up: the same link again changes nothing.
    requests_before, loads_before = len(page_requests(site)), len(pages_loaded(site))
    hand_over(launch, link)
    assert_quiet(site, requests_before=requests_before, loads_before=loads_before)
    assert ask_page(site, "location.href", signed_in["page"], channel="desktop-auth") == signed_in["href"]


@pytest.mark.parametrize("wrong", ["made up", "of an earlier sign-in start"])
def test_return_link_with_another_state_is_refused_and_uses_up_the_sign_in(launch, site, desktop, wrong):
    client = launch()
    window = client.window()
    app = site.wait_for_load("/app")
    earlier = start_sign_in(site, desktop, window, app["page"])
    latest = start_sign_in(site, desktop, window, app["page"]) if wrong != "made up" else earlier
    wrong_state = earlier if wrong != "made up" else "0123456789abcdef" * 3
    assert wrong_state != latest

    requests_before, loads_before = len(page_requests(site)), len(pages_loaded(site))
    minimise(window)
    hand_over(launch, f"velto://auth?token={TOKEN}&state={wrong_state}")
    assert_quiet(site, requests_before=requests_before, loads_before=loads_before)
    # A refused link has no other effect: the window stays where the person left it.
    assert window.minimised()

    # The right state now comes too late: the refused link used the sign-in up.
    hand_over(launch, f"velto://auth?token={TOKEN}&state={latest}")
    assert_quiet(site, requests_before=requests_before, loads_before=loads_before)
    assert ask_page(site, "location.href", app["page"]) == SITE_URL + "/app"


# -- invitations and other links ---------------------------------------------------------------

@pytest.mark.parametrize("link, path", [
    ("velto://invite/abc", "/invite/abc"),
    ("velto://invite/Team-42_x/", "/invite/Team-42_x"),
    ("velto://invite//a.b%20c!d/?from=mail#top", "/invite/ab20cd"),
    ("velto://invite/ab/cd", "/invite/abcd"),
    ("velto://invite/café", "/invite/cafC3A9"),
], ids=["plain", "trailing slash", "punctuation", "inner slash", "not ASCII"])
def test_invitation_link_opens_the_invitation_and_brings_the_window_forward(client, site, display, launch,
                                                                           link, path):
    window = client.window()
    site.wait_for_load("/app")
    minimise(window)

    hand_over(launch, link)
    invitation = site.wait_for_load(path)
    assert invitation["href"] == SITE_URL + path
    assert page_requests(site)[-1] == path
    wait_until_forward(window, display)


@pytest.mark.parametrize("link", ["velto://invite/", "velto://invite/.!~/", "velto://settings/profile",
                                  "velto://open?path=/app", "velto:invite/abc"])
def test_other_links_only_bring_the_window_forward(client, site, display, launch, link):
    window = client.window()
    app = site.wait_for_load("/app")
    minimise(window)
    requests_before, loads_before = len(page_requests(site)), len(pages_loaded(site))

    hand_over(launch, link)
    wait_until_forward(window, display)
    assert_quiet(site, requests_before=requests_before, loads_before=loads_before)
    assert ask_page(site, "location.href", app["page"]) == SITE_URL + "/app"


# -- links given to the first launch -----------------------------------------------------------

def test_invitation_given_at_first_launch_opens_once_the_start_page_has_reached_the_site(launch, site, desktop):
    # The start page probes first; its load of the site is what lets the invitation open.
    launch("velto://invite/abc")
    invitation = site.wait_for_load("/invite/abc")
    assert invitation["href"] == SITE_URL + "/invite/abc"
    assert page_requests(site)[0] == "/api/ready"
    time.sleep(QUIET)
    assert pages_loaded(site)[-1] == "/invite/abc"
    assert ask_page(site, "location.href", invitation["page"], channel="invite") == SITE_URL + "/invite/abc"
    assert desktop.opened_urls() == []


def test_invitation_given_at_first_launch_while_offline_opens_when_the_site_is_back(launch, site, display):
    site.down()
    client = launch("velto://invite/offline")
    window = client.window()
    # The start page keeps its offline state and its retries rather than an engine error page.
    wait_for_start_page(window, "offline")
    site.up()
    invitation = site.wait_for_load("/invite/offline", timeout=15)
    assert invitation["href"] == SITE_URL + "/invite/offline"


def test_links_handed_over_while_the_first_instance_starts_are_handled_in_order(launch, site, desktop):
    first = launch("velto://invite/first")
    # Handed over as soon as the first instance listens: before its window, often before its toolkit.
    wait_until(lambda: (desktop.runtime_dir / "app.velto.desktop.sock").exists(), 10,
               message="the first launch to listen", interval=0.002)
    hand_over(launch, "velto://invite/second")
    second = site.wait_for_load("/invite/second")
    assert second["href"] == SITE_URL + "/invite/second"
    # In order: the second link's page is the one that stays (the first may be replaced before its
    # request goes out, as two links handed over together would be).
    invites = [path for path in page_requests(site) if path.startswith("/invite/")]
    assert invites[-1] == "/invite/second" and invites in (["/invite/second"], ["/invite/first", "/invite/second"])
    time.sleep(QUIET)
    assert pages_loaded(site)[-1] == "/invite/second"
    assert first.running()


def test_return_link_given_at_first_launch_is_refused(launch, site, desktop):
    launch(f"velto://auth?token={TOKEN}&state={'0123456789abcdef' * 3}")
    site.wait_for_load("/app")
    time.sleep(QUIET)
    assert site.requests_to("/desktop-auth") == []
    assert pages_loaded(site) == ["/app"]


# -- the desktop entry -------------------------------------------------------------------------

def install_desktop_entry(desktop, binary):
    """The program's desktop entry (the build writes it beside bin/, as the package installs it),
    installed for this test's user with Exec naming the built binary, and made the default handler
    of velto: links with xdg-mime."""
    source = Path(binary).parent.parent / "share" / "applications" / DESKTOP_ENTRY
    lines = source.read_text().splitlines()
    assert "MimeType=x-scheme-handler/velto;" in lines
    assert "Exec=velto-desktop %u" in lines
    installed = desktop.data_home / "applications" / DESKTOP_ENTRY
    installed.write_text("\n".join(f"Exec={binary} %u" if line.startswith("Exec=") else line
                                   for line in lines) + "\n")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), **desktop.env}
    subprocess.run(["xdg-mime", "default", DESKTOP_ENTRY, "x-scheme-handler/velto"], env=env, check=True,
                   capture_output=True, timeout=30)
    query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/velto"], env=env, check=True,
                           capture_output=True, text=True, timeout=30)
    assert query.stdout.strip() == DESKTOP_ENTRY
    return installed


def other_instances(client, binary):
    """Processes of `binary` in this test's session other than the running client."""
    runtime = f"XDG_RUNTIME_DIR={client.env['XDG_RUNTIME_DIR']}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == client.pid:
            continue
        try:
            if Path(os.readlink(entry / "exe")) == Path(binary).resolve() and \
                    runtime in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            pass
    return found


def test_desktop_entry_hands_velto_links_to_the_running_client(client, site, desktop, display, velto_binary):
    window = client.window()
    site.wait_for_load("/app")
    install_desktop_entry(desktop, velto_binary)

    opened = desktop.gio_open("velto://invite/abc", extra_env=display.env)
    assert opened.returncode == 0, opened.stderr
    invitation = site.wait_for_load("/invite/abc")
    assert invitation["href"] == SITE_URL + "/invite/abc"
    assert client.running()
    assert client.window().id == window.id
    # The launch that GIO made handed over and went.
    wait_until(lambda: other_instances(client, velto_binary) == [], 15, message="the handing-over launch to exit")
