"""The window reopens where it was left, at the size it had; a stale record of that never keeps it from
opening on screen. A damaged record is one of the faults of test_faults.py (DAMAGED_STATE)."""

import json
import stat

import pytest

from harness.display import HEIGHT, WIDTH
from harness.waiting import wait_until

def state_file(desktop):
    return desktop.config_home / "app.velto.desktop" / ".window-state.json"


def saved_entry(width, height, x, y):
    return {"main": {"x": x, "y": y, "has_position": True, "width": width, "height": height, "maximized": False,
                     "fullscreen": False, "visible": True, "decorated": True}}


def quit_by_closing(client):
    client.window().close()
    assert client.wait_exit(15) == 0, client.stderr()
    client.stop()


def open_window(launch, site):
    client = launch()
    site.wait_for_load("/app")
    return client, client.window()


def settle(window, size, position=None):
    """Waits until the window manager has given the window `size` (and `position`)."""
    def there():
        return window.inner_size() == size and (position is None or window.position() == position)
    wait_until(there, 10, interval=0.1,
               message=f"the window at {size} {position or ''} (now {window.inner_size()} {window.position()})")


def test_window_reopens_with_the_size_and_position_it_was_left_at(launch, site, desktop):
    client, window = open_window(launch, site)
    window.resize(1000, 700)
    window.move(300, 200)
    settle(window, (1000, 700))
    left_at = window.position()
    quit_by_closing(client)

    saved = json.loads(state_file(desktop).read_text())["main"]
    assert (saved["width"], saved["height"]) == (1000, 700)

    reopened, window = open_window(launch, site)
    settle(window, (1000, 700), left_at)
    for started in (client, reopened):
        assert "CRITICAL" not in started.stderr(), started.stderr()


@pytest.mark.parametrize("x, y", [(5000, 100), (-3000, 200), (300, 4000), (300, -2000)],
                         ids=["right", "left", "below", "above"])
def test_position_off_every_monitor_opens_on_screen_with_the_saved_size(launch, site, desktop, x, y):
    state_file(desktop).parent.mkdir(parents=True, exist_ok=True)
    state_file(desktop).write_text(json.dumps(saved_entry(1000, 700, x, y)))

    _, window = open_window(launch, site)
    settle(window, (1000, 700))
    left, top = window.position()
    width, height = window.inner_size()
    assert 0 <= left and left + width <= WIDTH and 0 <= top and top + height <= HEIGHT, (left, top, width, height)


def test_state_file_is_private_to_the_user(launch, site, desktop):
    client, _ = open_window(launch, site)
    quit_by_closing(client)
    assert stat.S_IMODE(state_file(desktop).stat().st_mode) == 0o600


def test_window_saved_hidden_opens_visible(launch, site, desktop):
    entry = saved_entry(1000, 700, 300, 200)
    entry["main"]["visible"] = False
    state_file(desktop).parent.mkdir(parents=True, exist_ok=True)
    state_file(desktop).write_text(json.dumps(entry))

    client, window = open_window(launch, site)
    settle(window, (1000, 700))
    assert window.info()["map_state"] == "IsViewable"
