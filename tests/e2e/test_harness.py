"""The harness's own pieces, checked without the client: if one of these fails, the client tests
cannot be believed."""

import subprocess
import urllib.error
import urllib.request

import pytest

from harness.site import Reset, Response


@pytest.mark.parametrize("url, opened_by", [
    ("https://example.com/path?q=1", "browser"),
    ("http://example.org/", "browser"),
    ("mailto:someone@example.com", "mail"),
])
def test_gio_hands_urls_to_the_recording_applications(desktop, url, opened_by):
    result = desktop.gio_open(url)
    assert result.returncode == 0, result.stderr
    recorded = desktop.opened_urls() if opened_by == "browser" else desktop.mailed_urls()
    others = desktop.mailed_urls() if opened_by == "browser" else desktop.opened_urls()
    assert recorded == [url] and others == []


def _notify(bus, timeout=3):
    return subprocess.run(
        ["gdbus", "call", "--address", bus.address, "--dest", "org.freedesktop.Notifications",
         "--object-path", "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify",
         "-t", str(timeout), "--", "Velto", "0", "", "Title", "Body", "[]", "{}", "-1"],
        capture_output=True, text=True, timeout=30)


def test_notification_recorder_records_and_answers(session_bus, notifications):
    first, second = _notify(session_bus), _notify(session_bus)
    assert (first.stdout.strip(), second.stdout.strip()) == ("(uint32 1,)", "(uint32 2,)")
    recorded = notifications.notifications()
    assert [(n["app_name"], n["summary"], n["body"], n["id"]) for n in recorded] == \
        [("Velto", "Title", "Body", 1), ("Velto", "Title", "Body", 2)]


def test_silent_notification_recorder_records_but_never_answers(session_bus, silent_notifications):
    result = _notify(session_bus, timeout=1)
    assert result.returncode != 0 and "Timeout" in result.stderr
    assert [n["summary"] for n in silent_notifications.notifications()] == ["Title"]


def _get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError as error:
        return type(error.reason if isinstance(error, urllib.error.URLError) else error).__name__


def test_site_answers_as_scripted(site):
    ready = site.url("/api/ready")
    assert _get(ready) == 200
    site.route("/api/ready", Response(503))
    assert _get(ready) == 503
    site.route("/api/ready", Reset())
    assert _get(ready) == "ConnectionResetError"
    site.down()
    assert _get(ready) == "ConnectionRefusedError"
    site.up()
    assert _get(site.url("/app")) == 200
    assert [r.target for r in site.requests] == ["/api/ready"] * 3 + ["/app"]


def test_display_has_a_window_manager(display, tmp_path):
    assert "_NET_SUPPORTING_WM_CHECK" in display.xprop_root("_NET_SUPPORTING_WM_CHECK")
    assert display.screenshot(tmp_path / "screen.png").stat().st_size > 0
