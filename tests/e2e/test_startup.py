"""Start-up as a user sees it: the window, the start page, and the site's application page."""

import subprocess

import pytest

from harness.client import SITE_URL, window_pixels
from harness.inspector import Inspector, free_port, inspector_env
from harness.site import Gate, Hang, Reset, Response, agent_page, html
from harness.waiting import wait_until

BRAND_BLUE = (0x2C, 0x7A, 0xFD)   # the start page's logo and its "Try again" button


def start_page_state(window):
    """What the start page shows, read from the window's pixels: "opening" (the logo alone, over
    "Opening Velto…"), "offline" (the logo and, below it, the blue "Try again" button) or None."""
    shapes = window_pixels(window).bands(BRAND_BLUE)
    return {1: "opening", 2: "offline"}.get(len(shapes))


def wait_for_start_page(window, state, timeout=20):
    return wait_until(lambda: start_page_state(window) == state, timeout, interval=0.2,
                      message=f"the start page to show its {state} state")


def ready_probes(site):
    return site.requests_to("/api/ready", method="GET")


def test_main_window_is_titled_velto_at_its_default_size_with_a_minimum(client, site):
    window = client.window()
    assert window.title() == "Velto"
    assert window.inner_size() == (1280, 820)
    assert window.min_size() == (940, 600)

    # The site's page has a title of its own; the window keeps its name.
    assert site.wait_for_load("/app")["title"] == "Velto app"
    assert window.title() == "Velto"


def test_start_page_probes_the_site_then_opens_its_app_page(client, site):
    report = site.wait_for_load("/app")
    assert [(r.method, r.path) for r in site.requests[:2]] == [("GET", "/api/ready"), ("GET", "/app")]
    assert report["href"] == SITE_URL + "/app"
    assert report["velto_url"] == SITE_URL
    assert report["velto_desktop"] is True


@pytest.mark.parametrize("status", [404, 503])
def test_any_answer_of_the_ready_probe_opens_the_app(launch, site, status):
    site.route("/api/ready", Response(status, "not ready"))
    launch()
    site.wait_for_load("/app")
    assert [r.path for r in site.requests[:2]] == ["/api/ready", "/app"]


@pytest.mark.parametrize("frame_origin", ["same origin", "other origin"])
def test_desktop_globals_are_set_in_the_main_frame_only(launch, site, other_site, frame_origin):
    frame_site = site if frame_origin == "same origin" else other_site
    frame_site.route("/frame", html(agent_page("Frame", channel="frame")))
    site.route("/app", html(agent_page("Velto app", body=f'<iframe src="{frame_site.url("/frame")}"></iframe>')))
    launch()
    app = site.wait_for_load("/app")
    frame = frame_site.wait_for_load("/frame", channel="frame")
    assert (app["velto_desktop"], app["velto_url"], app["notification_name"]) == (True, SITE_URL, "VeltoNotification")
    assert frame["top"] is False
    assert (frame["velto_desktop_type"], frame["velto_url_type"], frame["notification_name"]) == \
        ("undefined", "undefined", "Notification")


def test_start_page_waits_for_a_slow_site_then_opens_the_app(launch, site, screenshot):
    gate = Gate()
    site.route("/api/ready", gate)
    window = launch().window()
    site.wait_for_request("/api/ready")
    wait_for_start_page(window, "opening")
    screenshot("start-page-opening", window)
    assert site.requests_to("/app") == []

    gate.open()
    site.wait_for_load("/app")


def test_unreachable_site_shows_offline_state_and_is_probed_every_five_seconds(launch, site, screenshot):
    site.down()
    window = launch().window()
    wait_for_start_page(window, "offline")
    screenshot("start-page-offline", window)

    # The site comes back but still fails every probe at the connection: the page keeps retrying.
    site.route("/api/ready", Reset())
    site.up()
    first = site.wait_for_request("/api/ready", timeout=10)
    second = site.wait_for_request("/api/ready", timeout=10, since=site.requests.index(first) + 1)
    assert 4.0 <= second.time - first.time <= 8.0
    assert start_page_state(window) == "offline"

    site.route("/api/ready", Response(200, "ready"))
    answered = site.wait_for_request("/api/ready", timeout=10, since=site.requests.index(second) + 1)
    site.wait_for_load("/app")
    app_requests = site.requests_to("/app")
    assert app_requests and app_requests[0].time >= answered.time
    assert [r for r in ready_probes(site) if r.time > answered.time and r.time < app_requests[0].time] == []


def test_a_probe_that_is_never_answered_counts_as_failed_after_fifteen_seconds(launch, site):
    site.route("/api/ready", Hang())
    window = launch().window()
    first = site.wait_for_request("/api/ready")
    wait_for_start_page(window, "opening")
    wait_for_start_page(window, "offline", timeout=25)
    # The next probe comes 5 s after the first one gave up.
    site.route("/api/ready", Response(200, "ready"))
    second = site.wait_for_request("/api/ready", timeout=30, since=site.requests.index(first) + 1)
    assert 18.0 <= second.time - first.time <= 24.0, second.time - first.time
    site.wait_for_load("/app")


def test_start_page_falls_back_on_the_site_it_was_built_for(launch, site):
    site.route("/api/ready", Gate())
    port = free_port()
    launch(env=inspector_env(port))
    site.wait_for_request("/api/ready")
    with Inspector(port) as page:
        script = page.evaluate("document.scripts[0].textContent")
    assert f'window.__VELTO_URL__ || "{SITE_URL}"' in script, script


def test_try_again_probes_the_site_at_once(launch, site):
    site.route("/api/ready", Reset())
    window = launch().window()
    first = site.wait_for_request("/api/ready")
    wait_for_start_page(window, "offline")
    button = window_pixels(window).bands(BRAND_BLUE)[1]
    # Right after one of the page's own retries, so that the next one is 5 s away.
    failed = site.wait_for_request("/api/ready", timeout=10, since=site.requests.index(first) + 1)
    site.route("/api/ready", Response(200, "ready"))

    window.click((button["left"] + button["right"]) // 2, (button["top"] + button["bottom"]) // 2)
    retried = site.wait_for_request("/api/ready", timeout=10, since=site.requests.index(failed) + 1)
    assert retried.time - failed.time < 4.0
    site.wait_for_load("/app")


def test_going_back_from_the_app_does_not_return_to_the_start_page(client, site):
    app = site.wait_for_load("/app")
    assert app["history_length"] == 1

    site.run_js("history.back()", page=app["page"])
    # The same page still answers, still at /app: nothing was navigated, nothing probed again.
    assert site.run_js("location.href", page=app["page"]) == SITE_URL + "/app"
    assert site.run_js("new Promise((resolve) => setTimeout(() => resolve(location.href), 1500))",
                       page=app["page"]) == SITE_URL + "/app"
    assert len(ready_probes(site)) == 1
    assert [r.get("page") for r in site.reports if r.get("kind") == "load"] == [app["page"]]


@pytest.mark.parametrize("how", ["window closed", "SIGTERM"])
def test_cookie_and_local_storage_survive_a_restart(launch, site, how):
    first = launch()
    site.wait_for_load("/app")
    site.run_js("""
        document.cookie = "velto_e2e=kept-cookie; Max-Age=31536000; Path=/";
        localStorage.setItem("velto.e2e", "kept-item");
        return document.cookie;
    """)
    if how == "window closed":
        first.window().close()
        assert first.wait_exit(15) == 0
    else:
        first.terminate(15)
    first.stop()   # whatever of its processes might be left

    since = len(site.reports)
    requests_before = len(site.requests)
    launch()
    report = site.wait_for_load("/app", since=since)
    assert "velto_e2e=kept-cookie" in report["cookie"]
    assert report["local_storage"].get("velto.e2e") == "kept-item"
    app_request = site.wait_for_request("/app", since=requests_before)
    assert "velto_e2e=kept-cookie" in app_request.cookie


def test_executable_links_no_toolkit_library(velto_binary):
    # A second launch loads what the executable links and nothing else: the toolkit, GLib with the
    # desktop's services and ICU are loaded only by a first instance, and only when it needs them.
    libraries = subprocess.run(["ldd", str(velto_binary)], capture_output=True, text=True, check=True).stdout
    toolkit = [line.strip() for line in libraries.splitlines()
               if any(name in line for name in ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup",
                                                "libglib", "libgobject", "libgio", "libicu", "libbrotli"))]
    assert toolkit == []
    backend = velto_binary.parent / "libappshell-gtk.so"
    backend_libraries = subprocess.run(["ldd", str(backend)], capture_output=True, text=True, check=True).stdout
    assert "libwebkit2gtk-4.1" in backend_libraries and "libgtk-3" in backend_libraries
