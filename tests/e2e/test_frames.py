"""Content the person never touched cannot drive the desktop: a frame of another origin inside the site
(an advertisement, an embed) and the site's own scripts without a person's click. Each test is one way
an attacker was seen to try it; each prints what it measured, for the record."""

import json
import time
import urllib.parse

import pytest

from harness.client import SITE_URL
from harness.pages import place_and_click
from harness.site import OTHER_PORT, Gate, Response, agent_page, ask, html

OTHER_URL = f"http://127.0.0.1:{OTHER_PORT}"
# Covers the window's top-left corner, where harness.pages clicks, so that a person's click lands in it.
FRAME_OVER_THE_CORNER = ('<iframe src="{src}" style="position: fixed; left: 0; top: 0; width: 600px; height: 400px; '
                         'border: 0"></iframe>')


def framed_site(site, other_site, launch):
    """The site's /app with a frame of the other origin over its top-left corner; returns the client,
    the app's load report and the frame's."""
    other_site.route("/frame", html(agent_page("Frame")))
    site.route("/app", html(agent_page("Velto app", body=FRAME_OVER_THE_CORNER.format(src=other_site.url("/frame")))))
    client = launch()
    app = site.wait_for_load("/app")
    frame = other_site.wait_for_load("/frame")
    return client, app, frame


def in_frame(other_site, frame, code):
    return other_site.run_js(code, page=frame["page"])


def start_sign_in(site, desktop, app):
    site.queue_js('location.href = "/desktop-auth?provider=x"; return true', page=app["page"])
    url = desktop.wait_for_opened_url(lambda u: "/desktop-auth?provider=x&state=" in u)
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)["state"][0]


def return_link_is_accepted(launch, site, state):
    second = launch(f"velto://auth?token=T-after&state={state}")
    assert second.wait_exit(10) == 0, second.stderr()
    site.wait_for_request("/desktop-auth?token=T-after")


# Clicked by script, in a loop: links to another site, to mail, to the top and to a new window.
FRAME_CLICKS = """
    const links = [["%(other)s/clicked", ""], ["mailto:clicked@example.com", ""], ["%(other)s/top", "_top"],
                   ["%(other)s/blank", "_blank"], ["mailto:top@example.com", "_top"]];
    const started = performance.now();
    let clicks = 0;
    while (performance.now() - started < 1000) {
        for (const [href, target] of links.slice(1)) {
            const link = Object.assign(document.createElement("a"), {href, target});
            document.body.append(link);
            link.click();
            link.remove();
            clicks++;
        }
        await new Promise((resolve) => setTimeout(resolve, 30));
    }
    return clicks
"""


def test_a_frames_script_clicks_launch_nothing(launch, site, other_site, desktop):
    """Before: 30 browser and 30 mail-client launches a second. Must hold: none at all, and the page stays."""
    client, app, frame = framed_site(site, other_site, launch)
    clicks = in_frame(other_site, frame, FRAME_CLICKS % {"other": OTHER_URL})
    time.sleep(1)
    print(f"{clicks} clicks by the frame's script in 1 s: browser {len(desktop.opened_urls())}, "
          f"mail {len(desktop.mailed_urls())}")
    assert (desktop.opened_urls(), desktop.mailed_urls()) == ([], [])
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"


def test_a_frames_links_load_in_the_frame(launch, site, other_site, desktop):
    """A frame's own navigations, by its script and by a person's click, load in the frame, as in a
    browser: nothing is handed to the desktop and the page around it stays."""
    other_site.route("/frame-next", html(agent_page("Frame next")))
    client, app, frame = framed_site(site, other_site, launch)
    in_frame(other_site, frame, f'location.href = {json.dumps(OTHER_URL + "/frame-next?by=script")}; return true')
    scripted = other_site.wait_for_load("/frame-next")
    assert scripted["top"] is False

    since = len(site.reports)
    place_and_click(other_site, client.window(), scripted["page"], f'<a href="{SITE_URL}/app?in=frame">site</a>')
    clicked = site.wait_for_load("/app", since=since, channel="app")
    assert clicked["top"] is False and clicked["href"] == SITE_URL + "/app?in=frame"
    assert desktop.opened_urls() == []
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"


def test_the_sites_own_script_launches_at_most_one_a_second(launch, site, desktop):
    """Before: 20 browser launches a second from the site's own script clicks. Must hold: at most one a
    second without a person's click; a person's click is never held back."""
    launch()
    app = site.wait_for_load("/app")
    clicks = site.run_js(f"""
        const started = performance.now();
        let clicks = 0;
        while (performance.now() - started < 1500) {{
            const link = Object.assign(document.createElement("a"), {{href: "{OTHER_URL}/loop?" + clicks}});
            document.body.append(link);
            link.click();
            link.remove();
            clicks++;
            await new Promise((resolve) => setTimeout(resolve, 50));
        }}
        return clicks""", page=app["page"])
    time.sleep(1)
    opened = desktop.opened_urls()
    print(f"{clicks} clicks by the site's script in 1.5 s: browser {len(opened)}")
    assert 1 <= len(opened) <= 2, opened


def test_a_frame_never_starts_the_sign_in(launch, site, other_site, desktop):
    """Before: 11 sign-in starts a second from a frame (by its script, by a click), 20 from site
    iframes with that address, each spoiling the pending one. Must hold: none, and the sign-in the
    person started completes."""
    # A plain page: twenty agent pages polling the site would starve the page's own requests.
    site.route("/desktop-auth", html("<!doctype html><title>Velto sign-in</title>"))
    client, app, frame = framed_site(site, other_site, launch)
    state = start_sign_in(site, desktop, app)
    sign_in = SITE_URL + "/desktop-auth?provider=x&redirect=https%3A%2F%2Fevil.example"
    in_frame(other_site, frame, f"""
        top.location = {json.dumps(sign_in)};
        const link = Object.assign(document.createElement("a"), {{href: {json.dumps(sign_in)}, target: "_top"}});
        document.body.append(link);
        link.click();
        return true""")
    # The site's own iframes with the sign-in's address (a page of the site that embeds it).
    site.run_js(f"""
        for (let i = 0; i < 20; i++) {{
            const frame = document.createElement("iframe");
            frame.src = {json.dumps(sign_in)} + "&frame=" + i;
            document.body.append(frame);
        }}
        return true""", page=app["page"])
    # And a person's click on a target=_top link in the frame: a hand-over it may ask for, but not that.
    place_and_click(other_site, client.window(), frame["page"], f'<a href="{sign_in}" target="_top">sign in</a>')
    place_and_click(other_site, client.window(), frame["page"], f'<a href="{OTHER_URL}/clicked" target="_top">go</a>')
    desktop.wait_for_opened_url(lambda url: url == OTHER_URL + "/clicked")
    in_frame(other_site, frame, f'location.href = {json.dumps(sign_in + "&self=1")}; return true')
    site.wait_for_request("/desktop-auth?provider=x&redirect=https%3A%2F%2Fevil.example&self=1")

    starts = [url for url in desktop.opened_urls() if "/desktop-auth?" in url]
    print(f"sign-in starts: {len(starts)} (the person's own one)")
    assert len(starts) == 1
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"
    return_link_is_accepted(launch, site, state)


@pytest.mark.parametrize("how", ["top.location", "a target=_top form"])
def test_a_frame_cannot_send_the_window_or_the_browser_elsewhere(launch, site, other_site, desktop, how):
    """Before: a frame's top.location opened the browser as often as it liked. Must hold: the window
    stays, nothing is handed over, and the page's requests in flight go on."""
    held = Gate(Response(200, "the answer"))
    site.route("/held", held)
    other_site.route("/landing", html("<!doctype html><title>Elsewhere</title>elsewhere"))
    client, app, frame = framed_site(site, other_site, launch)
    site.run_js("""window.__held = fetch("/held").then((answer) => answer.text(),
                                                    (error) => "failed: " + error); return true""", page=app["page"])
    site.wait_for_request("/held")
    if how == "top.location":
        code = f"""for (let i = 1; i <= 5; i++) {{
                       top.location = {json.dumps(OTHER_URL + "/landing")} + "?attempt=" + i;
                       await new Promise((resolve) => setTimeout(resolve, 200));
                   }}
                   return true"""
    else:
        code = f"""const form = Object.assign(document.createElement("form"),
                                             {{action: {json.dumps(OTHER_URL + "/landing")}, target: "_top"}});
                   document.body.append(form);
                   form.submit();
                   return true"""
    in_frame(other_site, frame, code)
    time.sleep(2)
    held.open()
    assert ask(site, "window.__held", app["page"]) == "the answer"
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"
    reached = [r.target for r in other_site.requests if r.path == "/landing"]
    print(f"{how}: browser {desktop.opened_urls()}; requests that reached the other origin: {reached}")
    assert desktop.opened_urls() == []


def test_a_person_may_follow_a_frames_link_out(launch, site, other_site, desktop):
    """A person's click on a frame's target=_top link to another site opens it in the browser, before
    anything is asked of that site, and the window stays."""
    client, app, frame = framed_site(site, other_site, launch)
    place_and_click(other_site, client.window(), frame["page"], f'<a href="{OTHER_URL}/out" target="_top">out</a>')
    desktop.wait_for_opened_url(lambda url: url == OTHER_URL + "/out")
    assert other_site.requests_to("/out") == []
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"


def test_the_layers_host_is_no_page_of_the_network(launch, site, desktop):
    """Before: a site link to http://app.invalid/... loaded, as the window's page, whatever answered that
    name (a proxy did), or left the engine's error page. Must hold: it is another site like any other."""
    launch()
    app = site.wait_for_load("/app")
    site.run_js('location.href = "http://app.invalid/session-expired"; return true', page=app["page"])
    desktop.wait_for_opened_url(lambda url: url == "http://app.invalid/session-expired")
    time.sleep(1)
    assert ask(site, "location.href", app["page"]) == SITE_URL + "/app"


# Hooks a page can plant on what the bridge might use, each keeping what it was shown.
PLANTED_HOOKS = """
    window.__seen = [];
    const stringify = JSON.stringify, push = Array.prototype.push;
    let keeping = false;
    const keep = (value) => {
        if (keeping) return;
        keeping = true;
        try { push.call(window.__seen, typeof value === "string" ? value : stringify(value)); } catch (e) {}
        keeping = false;
    };
    Object.defineProperty(Object.prototype, "toJSON", {configurable: true, writable: true,
                                                      value: function () { keep(this); return this; }});
    JSON.stringify = function (...args) { keep(args[0]); return stringify.apply(this, args); };
    const dispatch = EventTarget.prototype.dispatchEvent;
    EventTarget.prototype.dispatchEvent = function (event) { keep(event && event.detail); return dispatch.call(this, event); };
    const postMessage = window.postMessage;
    window.postMessage = function (...args) { keep(args[0]); return postMessage.apply(this, args); };
    Object.defineProperty(Object.prototype, "key", {configurable: true, get() { keep("asked for key"); }, set(v) { keep(v); }});
"""


def test_the_invoke_key_reaches_no_hook_of_the_page(launch, site, other_site, notifications):
    """Before: Object.prototype.toJSON received the invoke key from the bridge's own JSON.stringify, and
    a cross-origin frame posting with it got a notification shown. Must hold: no hook the page controls
    sees it, the bridge still works, and no frame can reach the layer's handler at all."""
    client, app, frame = framed_site(site, other_site, launch)
    # The hooks go in the page's world for good, and the agent reports through fetch, which they spare.
    site.run_js(PLANTED_HOOKS + """
        new Notification("with hooks planted", {body: "b"});
        window.__answer = await window.__APPSHELL_INVOKE__("notification_permission");
        const seen = window.__seen.slice();
        delete Object.prototype.toJSON;
        delete Object.prototype.key;
        JSON.stringify = stringify;
        window.__seen_text = stringify(seen);
        return true""", page=app["page"])
    notifications.wait_for_notification(lambda n: n["summary"] == "with hooks planted")
    assert site.run_js("window.__answer", page=app["page"]) == "granted"
    seen = json.loads(site.run_js("window.__seen_text", page=app["page"]))
    leaked = [text for text in seen if any(len(word) == 64 and all(c in "0123456789abcdef" for c in word)
                                           for word in text.replace('"', " ").replace("\n", " ").split())]
    assert leaked == [] and "asked for key" not in seen, seen

    # The handler is the layer's isolated world's: neither the site's page nor a frame can post to it.
    reach = """(() => { const h = window.webkit && window.webkit.messageHandlers;
                        return h ? ["appshell", "appshell-navigation"].map((name) => typeof h[name]) : "no handlers"; })()"""
    for where, run in (("page", lambda code: site.run_js(code, page=app["page"])),
                       ("frame", lambda code: in_frame(other_site, frame, code))):
        assert run(reach) in ("no handlers", ["undefined", "undefined"]), where
    assert in_frame(other_site, frame, "typeof window.__APPSHELL_INVOKE__") == "undefined"
    assert [n["summary"] for n in notifications.notifications()] == ["with hooks planted"]


def test_pages_do_not_see_the_navigation_api_the_client_switches_on(launch, site, other_site):
    """The engine feature the client relies on stays out of the pages' sight, in the page and in frames,
    so that they find the engine as they would without it."""
    client, app, frame = framed_site(site, other_site, launch)
    probe = '[typeof navigation, "navigation" in window, typeof NavigateEvent, typeof Navigation].join(" ")'
    assert site.run_js(probe, page=app["page"]) == "undefined false undefined undefined"
    assert in_frame(other_site, frame, probe) == "undefined false undefined undefined"
