"""One pass through what a user does first: start, the site's app, a notification, a link, quit.

Kept short so that it can also run against the sanitizer build (VELTO_E2E_BINARY)."""


def test_start_notify_follow_a_link_and_quit(launch, site, notifications):
    client = launch()
    site.wait_for_load("/app")

    site.run_js('new Notification("Smoke", {body: "one notification"}); return true')
    shown = notifications.wait_for_notification(lambda n: n["summary"] == "Smoke")
    assert shown["body"] == "one notification"

    second = launch("velto://invite/smoke")
    assert second.wait_exit() == 0
    site.wait_for_load("/invite/smoke")

    client.window().close()
    assert client.wait_exit() == 0
    for launched in (client, second):
        errors = launched.stderr()
        assert "ERROR: AddressSanitizer" not in errors
        assert "runtime error:" not in errors
        # Nothing GTK, GLib or WebKit would only log when something is wrong.
        assert "CRITICAL" not in errors, errors
        assert "-WARNING **" not in errors, errors
