"""The main paths under Wayland, where most Linux desktops run: start, the site's app, a notification,
a hand-over with a link, and the window's size and maximised state restored on the next start.

The same fixtures as under X11 (site, private session bus, notification recorder, XDG folders); only
`launch` differs: the client gets weston's socket and no X display. Wayland tells a client nothing
of where its window is, and a compositor without a person at it resizes nothing, so sizes are read
from the page and the state the client saved, and a size to restore is written to its state file."""

import json

import pytest

from harness.client import Launcher, client_environment
from harness.wayland import HEIGHT, WIDTH, Weston

DEFAULT_SIZE = (1280, 820)


@pytest.fixture(scope="module")
def weston(tmp_path_factory):
    compositor = Weston(tmp_path_factory.mktemp("weston")).start()
    yield compositor
    compositor.stop()


@pytest.fixture
def launch(velto_binary, weston, session_bus, desktop, tmp_path):
    """As conftest's launch, on weston's Wayland display instead of the X display."""
    launcher = Launcher(velto_binary, client_environment(session_bus.env, desktop.env, weston.env), tmp_path / "logs")
    yield launcher
    launcher.stop_all()


def assert_quiet(client):
    """Nothing GTK, GLib or WebKit would only log when something is wrong."""
    errors = client.stderr()
    assert "CRITICAL" not in errors, errors
    assert "-WARNING **" not in errors, errors


def quit_and_read_state(client, desktop):
    # A session that ends sends SIGTERM; the client saves its window as on any quit.
    assert client.terminate() == 0, client.stderr()
    assert_quiet(client)
    return json.loads((desktop.config_home / "app.velto.desktop" / ".window-state.json").read_text())["main"]


def start(launch, site):
    """A client started and showing the site's app; returns it and that page."""
    since = len(site.reports)
    client = launch()
    return client, site.wait_for_load("/app", since=since)["page"]


def page_size(site, page):
    return tuple(site.run_js("return [innerWidth, innerHeight]", page=page))


def test_start_app_notification_and_hand_over(launch, site, notifications):
    client = launch()
    loaded = site.wait_for_load("/app")
    assert loaded["velto_desktop"] is True

    site.run_js('new Notification("Wayland", {body: "one notification"}); return true')
    shown = notifications.wait_for_notification(lambda n: n["summary"] == "Wayland")
    assert shown["body"] == "one notification"
    assert shown["hints"]["desktop-entry"] == "app.velto.desktop"

    second = launch("velto://invite/wayland")
    assert second.wait_exit() == 0, second.stderr()
    site.wait_for_load("/invite/wayland")
    assert client.running()

    assert client.terminate() == 0, client.stderr()
    assert_quiet(client)
    assert_quiet(second)


def write_state(desktop, width, height, maximized):
    folder = desktop.config_home / "app.velto.desktop"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ".window-state.json").write_text(json.dumps({"main": {
        "x": 0, "y": 0, "has_position": False, "width": width, "height": height, "maximized": maximized,
        "fullscreen": False, "visible": True, "decorated": True}}))


def test_size_and_maximised_state_are_restored_on_the_next_start(launch, site, desktop):
    # First start: the default size, and that is what it keeps.
    client, page = start(launch, site)
    assert page_size(site, page)[0] == DEFAULT_SIZE[0]
    saved = quit_and_read_state(client, desktop)
    assert (saved["width"], saved["height"], saved["maximized"]) == (*DEFAULT_SIZE, False)
    assert saved["has_position"] is False

    # Left at another size: it opens at that size.
    write_state(desktop, 1000, 700, maximized=False)
    client, page = start(launch, site)
    width, height = page_size(site, page)
    # The title bar that the window draws itself on Wayland takes some of the height.
    assert width == 1000 and 500 < height <= 700, (width, height)
    saved = quit_and_read_state(client, desktop)
    assert (saved["width"], saved["height"], saved["maximized"]) == (1000, 700, False)

    # Left maximised: it opens maximised, and keeps the size to return to.
    write_state(desktop, 1000, 700, maximized=True)
    for written_by in ("the test", "the client itself"):
        client, page = start(launch, site)
        width, height = page_size(site, page)
        assert width == WIDTH and height < HEIGHT, (written_by, width, height)
        saved = quit_and_read_state(client, desktop)
        assert (saved["width"], saved["height"], saved["maximized"]) == (1000, 700, True), written_by
