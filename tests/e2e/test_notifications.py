"""Web Notifications as a person sees them: the site's `new Notification(...)` shows a desktop
notification through the notification service, asks for the window's attention, and the doors
around the bridge stay shut to anyone but the site's own main frame. Without a working bus or
service: test_faults.py (BUS_FAULTS)."""

import html as markup
import json

import pytest

from harness.inspector import Inspector, free_port, inspector_env
from harness.notifications import CAPABILITIES, NotificationRecorder
from harness.site import Gate, html
from harness.waiting import wait_until
from harness.xclients import OtherWindow

PERMISSION_ITEM = "velto.desktop.notifications"
BARRIER = "barrier notification"
APP_NAME = "Velto"
DESKTOP_ENTRY = "app.velto.desktop"

REQUEST_PERMISSION = {
    "promise": "Notification.requestPermission()",
    "callback": "new Promise((resolve, reject) => { Notification.requestPermission(resolve).catch(reject); })",
}


def shown_by(site, notifications, code, page=None):
    """Runs `code` in the app page, then makes a barrier notification there; returns what reached the
    notification service in between (notifications go out in the order they are made)."""
    site.run_js(code, page=page)
    site.run_js(f"new Notification({json.dumps(BARRIER)}); return true", page=page)
    notifications.wait_for_notification(lambda n: n["summary"] == BARRIER)
    summaries = [n["summary"] for n in notifications.notifications()]
    return notifications.notifications()[:summaries.index(BARRIER)]


# -- the class the site sees -------------------------------------------------------------------

def test_site_page_sees_the_desktop_class_with_permission_not_yet_asked(client, site):
    app = site.wait_for_load("/app")
    assert (app["velto_desktop"], app["notification_name"], app["notification_permission"]) == \
        (True, "VeltoNotification", "default")
    assert PERMISSION_ITEM not in app["local_storage"]


@pytest.mark.parametrize("form", REQUEST_PERMISSION)
def test_requesting_permission_grants_it_and_the_site_keeps_it(client, site, form):
    app = site.wait_for_load("/app")
    assert site.run_js(REQUEST_PERMISSION[form], page=app["page"]) == "granted"
    assert site.run_js("[Notification.permission, localStorage.getItem(%s)]" % json.dumps(PERMISSION_ITEM),
                       page=app["page"]) == ["granted", "granted"]

    since = len(site.reports)
    site.queue_js("location.reload()", page=app["page"])
    assert site.wait_for_load("/app", since=since)["notification_permission"] == "granted"


def test_setting_the_permission_changes_nothing(client, site):
    app = site.wait_for_load("/app")
    assert site.run_js('Notification.permission = "granted"; return Notification.permission',
                       page=app["page"]) == "default"
    site.run_js("Notification.requestPermission()", page=app["page"])
    assert site.run_js('Notification.permission = "denied"; return Notification.permission',
                       page=app["page"]) == "granted"


@pytest.mark.parametrize("form", REQUEST_PERMISSION)
def test_where_the_command_is_refused_and_storage_is_missing_request_permission_rejects(launch, site, form):
    # The only main-frame documents the program refuses are those off the site: the site's own page
    # can go to about:blank, which carries the bridge but cannot report back, so it is read through
    # the web engine's inspector, as a developer's console would. Its origin is opaque, so it has no
    # local storage either: the answer cannot be stored, and the promise rejects with the storage
    # error (the callback is never called) rather than answering "denied".
    port = free_port()
    launch(env=inspector_env(port))
    app = site.wait_for_load("/app")
    site.queue_js('location.href = "about:blank"', page=app["page"])
    with Inspector(port) as page:
        wait_until(lambda: page.evaluate("location.href") == "about:blank", 15, message="the blank page")
        assert page.evaluate("window.__APPSHELL_INVOKE__('notification_permission')"
                             ".then(() => 'answered', () => 'refused')") == "refused"
        outcome = page.evaluate(f"{REQUEST_PERMISSION[form]}.then((v) => 'answered ' + v, (e) => 'rejected with ' + e)")
        assert outcome.startswith("rejected with SecurityError"), outcome


# -- what reaches the notification service -----------------------------------------------------

@pytest.mark.parametrize("code, summary, body", [
    ('new Notification("T", {body: "B", tag: "x", icon: "i.png"})', "T", "B"),
    ('new Notification("T")', "T", ""),
    ('new Notification("T", {body: 0})', "T", ""),
    ('new Notification("T", {body: false})', "T", ""),
    ('new Notification("T", {body: null})', "T", ""),
    ('new Notification("T", {body: ""})', "T", ""),
    ('new Notification(42, {body: "b"})', "42", "b"),
    ('new Notification(2.5)', "2.5", ""),
    ("new Notification()", "undefined", ""),
    ('new Notification("Café ☕ 日本", {body: "🎉 done"})', "Café ☕ 日本", "🎉 done"),
], ids=["title-body-tag-icon", "no-options", "body-0", "body-false", "body-null", "body-empty",
        "number-title", "fraction-title", "no-title",
        "non-ascii"])
def test_one_notification_is_shown_with_the_title_and_body(client, site, notifications, code, summary, body):
    site.wait_for_load("/app")
    shown = shown_by(site, notifications, code + "; return true")
    assert [(n["summary"], n["body"]) for n in shown] == [(summary, body)]
    assert (shown[0]["app_name"], shown[0]["hints"].get("desktop-entry")) == (APP_NAME, DESKTOP_ENTRY)


PLANTED = '<b>bold</b> & <a href="https://evil.example">open me</a> <img src="x.png"> &amp; 5 > 3 \'q\''


@pytest.mark.parametrize("reads_markup", [True, False], ids=["service reads markup", "plain service"])
def test_a_body_shows_exactly_the_text_the_page_gave(launch, site, session_bus, reads_markup):
    capabilities = CAPABILITIES if reads_markup else [c for c in CAPABILITIES if c != "body-markup"]
    recorder = NotificationRecorder(session_bus.address, capabilities=capabilities).start()
    try:
        launch()
        app = site.wait_for_load("/app")
        title = "<i>Title</i> & co"
        site.run_js(f"new Notification({json.dumps(title)}, {{body: {json.dumps(PLANTED)}}}); return true",
                    page=app["page"])
        shown = recorder.wait_for_notification(lambda n: n["summary"] == title)
        # A service that reads markup gets the text escaped, so that what it shows is the text itself
        # (no bold, no link, no image); a plain one gets it as it is. The title is never markup.
        assert (markup.unescape(shown["body"]) if reads_markup else shown["body"]) == PLANTED
        if reads_markup:
            assert "<" not in shown["body"] and "&amp;amp;" in shown["body"]
        assert recorder.methods().count("GetCapabilities") == 1
    finally:
        recorder.stop()


def test_notification_object_keeps_its_tag_and_its_methods_do_nothing(client, site, notifications):
    site.wait_for_load("/app")
    calls_before = len(notifications.methods())
    shown = shown_by(site, notifications, """
        const n = new Notification("T", {body: "B", tag: "x"});
        window.__kept = [n.tag, n.onclick, n.close(), n.addEventListener("click", () => {}),
                         n.removeEventListener("click", () => {})];
        return true
    """)
    assert [n["summary"] for n in shown] == ["T"]
    assert site.run_js("window.__kept") == ["x", None, None, None, None]
    # Nothing but the two notifications went to the service: close() asked it to close nothing.
    assert [m for m in notifications.methods()[calls_before:] if m != "GetCapabilities"] == ["Notify", "Notify"]


def test_notification_with_null_options_throws_and_shows_nothing(client, site, notifications):
    site.wait_for_load("/app")
    shown = shown_by(site, notifications, """
        try { new Notification("T", null); } catch (e) { window.__thrown = e.name; return true; }
        window.__thrown = "nothing";
        return true
    """)
    assert site.run_js("window.__thrown") == "TypeError"
    assert shown == []


def test_notification_asks_for_attention_until_the_window_is_focused(client, site, notifications, display):
    app = site.wait_for_load("/app")
    window = client.window()
    with OtherWindow(display) as other:
        wait_until(lambda: display.active_window() == other.window.id, 10, message="the other window to be focused")
        assert not window.urgent()

        site.run_js('new Notification("Look here"); return true', page=app["page"])
        notifications.wait_for_notification(lambda n: n["summary"] == "Look here")
        wait_until(window.urgent, 10, message="the urgency hint on the client's window")
        assert display.active_window() == other.window.id

        window.activate()
        wait_until(lambda: not window.urgent(), 10, message="the urgency hint to clear once the window has focus")

    # With the focus already there, nothing is left marked that no focus-in would clear.
    wait_until(lambda: display.active_window() == window.id, 10, message="the client's window to be focused")
    site.run_js('new Notification("While focused"); return true', page=app["page"])
    notifications.wait_for_notification(lambda n: n["summary"] == "While focused")
    assert not window.urgent()


def test_start_page_has_the_desktop_class_too(launch, site):
    site.route("/api/ready", Gate())
    port = free_port()
    launch(env=inspector_env(port))
    site.wait_for_request("/api/ready")
    with Inspector(port) as page:
        assert page.evaluate("[document.title, !!document.getElementById('loading'), location.origin === %s]"
                             % json.dumps(site.origin)) == ["Velto", True, False]
        assert page.evaluate("[window.__VELTO_DESKTOP__, Notification.name, Notification.permission]") == \
            [True, "VeltoNotification", "default"]


# -- the bridge itself -------------------------------------------------------------------------

def test_bridge_answers_the_permission_command(client, site):
    site.wait_for_load("/app")
    assert site.run_js('window.__APPSHELL_INVOKE__("notification_permission")') == "granted"


@pytest.mark.parametrize("command, args", [
    ("notify", {"title": 5, "body": "b"}),
    ("notify", {"body": "b"}),
    ("no_such_command", {}),
])
def test_bridge_rejects_bad_arguments_and_unknown_commands(client, site, notifications, command, args):
    site.wait_for_load("/app")
    shown = shown_by(site, notifications, f"""
        try {{ await window.__APPSHELL_INVOKE__({json.dumps(command)}, {json.dumps(args)}); }}
        catch (e) {{ window.__refusal = "rejected: " + (e && e.message); return true; }}
        window.__refusal = "answered";
        return true
    """)
    assert site.run_js("window.__refusal").startswith("rejected: ")
    assert shown == []
