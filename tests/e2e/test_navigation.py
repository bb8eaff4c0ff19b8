"""Where the window goes, and where it does not: the site's own pages load in it; other sites and mail
go to the desktop's default applications; new windows are never made; the sign-in start goes to the
browser with a fresh state; camera and microphone work for the site without a prompt."""

import html
import json
import re
import subprocess
from urllib.parse import parse_qsl, urlsplit

import pytest

from harness.client import SITE_URL
from harness.pages import ask_page, place_and_click
from harness.site import OTHER_PORT, Gate, Response, agent_page, redirect
from harness.site import html as html_response

OTHER_URL = f"http://127.0.0.1:{OTHER_PORT}"
# Clicked after a step that should open nothing: the window decides in order, so once the browser has
# this, whatever the step might have handed over was handed over before it.
BARRIER_URL = "https://barrier.example/after"
SIGN_IN_URL = re.compile(re.escape(SITE_URL) + r"/desktop-auth\?provider=x&state=[0-9a-f]{48}")

# -- doing things in the page ------------------------------------------------------------------

def navigate(site, window, page, how, url):
    """Makes the agent page `page` go to `url`: a person's click on a link, a person's click on a
    form's button (GET, the URL's query as its fields), a script setting location.href, or a
    person's click on a button whose script sets it."""
    if how == "link":
        place_and_click(site, window, page, f'<a href="{html.escape(url)}">Go</a>')
    elif how == "form GET":
        parts = urlsplit(url)
        fields = "".join(f'<input type="hidden" name="{html.escape(k)}" value="{html.escape(v)}">'
                         for k, v in parse_qsl(parts.query))
        action = parts._replace(query="").geturl()
        place_and_click(site, window, page, f'<form method="get" action="{html.escape(action)}">{fields}'
                                            f'<button>Go</button></form>')
    elif how == "location.href":
        site.run_js(f"location.href = {json.dumps(url)}; return true", page=page)
    elif how == "location.href on a click":
        place_and_click(site, window, page, f'<button onclick="{html.escape(f"location.href = {json.dumps(url)}")}">Go</button>')
    else:
        raise ValueError(how)


def open_new_window(site, window, page, how, url):
    """A person's click on a target=_blank link, or on a button that calls window.open."""
    if how == "target=_blank link":
        markup = f'<a target="_blank" href="{html.escape(url)}">Open</a>'
    else:
        markup = f'<button onclick="{html.escape(f"window.open({json.dumps(url)})")}">Open</button>'
    place_and_click(site, window, page, markup)


def visible_windows(client):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(client.pid)], env=client.env,
                         capture_output=True, text=True, timeout=15).stdout
    return out.split()


def assert_window_stayed(app, *sites):
    """The page that was there still answers, at its address, and no other page loaded."""
    site = sites[0]
    assert ask_page(site, "location.href", app["page"]) == app["href"]
    loads = [r.get("href") for s in sites for r in s.reports if r.get("kind") == "load" and r.get("page") != app["page"]]
    assert loads == []


def wait_for_barrier(site, desktop, window, app):
    place_and_click(site, window, app["page"], f'<a href="{BARRIER_URL}">Barrier</a>')
    desktop.wait_for_opened_url(lambda url: url == BARRIER_URL)


# -- the site's own pages ----------------------------------------------------------------------

@pytest.mark.parametrize("how", ["link", "location.href", "form GET"])
def test_site_pages_load_in_the_window(client, site, desktop, how):
    app = site.wait_for_load("/app")
    navigate(site, client.window(), app["page"], how, SITE_URL + "/app?channel=next")

    page = site.wait_for_load("/app", channel="next")
    assert page["href"] == SITE_URL + "/app?channel=next"
    assert page["referrer"] == SITE_URL + "/app"
    assert (desktop.opened_urls(), desktop.mailed_urls()) == ([], [])


# -- other sites, mail, and what opens nothing -------------------------------------------------

OTHER_SITES = [
    ("another port", OTHER_URL + "/landing?from=velto"),
    ("another host", "http://localhost:47801/app"),
    ("https, not http", "https://127.0.0.1:47801/app"),
    ("a host not reachable from here", "https://example.com/docs"),
]


@pytest.mark.parametrize("how, url", [
    pytest.param(how, url, id=f"{how}-{name}") for how in ("link", "location.href") for name, url in OTHER_SITES])
def test_other_sites_open_in_the_browser_and_the_window_stays(client, site, other_site, desktop, how, url):
    app = site.wait_for_load("/app")
    navigate(site, client.window(), app["page"], how, url)

    desktop.wait_for_opened_url(lambda opened: opened == url)
    assert_window_stayed(app, site, other_site)
    assert desktop.opened_urls() == [url]
    assert desktop.mailed_urls() == []
    # Decided before anything is asked of the other origin, a script's move as a link's.
    assert [r.target for r in other_site.requests] == []


@pytest.mark.parametrize("how", ["link", "location.href on a click"])
def test_mailto_goes_to_the_mail_client_and_the_window_stays(client, site, desktop, how):
    url = "mailto:team@example.com?subject=Hello%20Velto"
    app = site.wait_for_load("/app")
    navigate(site, client.window(), app["page"], how, url)

    desktop.wait_for_mailed_url(lambda mailed: mailed == url)
    assert_window_stayed(app, site)
    assert (desktop.mailed_urls(), desktop.opened_urls()) == ([url], [])


@pytest.mark.parametrize("how", ["link", "location.href"])
@pytest.mark.parametrize("url", ["tel:+15550100", "file:///etc/hostname", "blob", "velto://invite/from-a-page"])
def test_links_of_other_schemes_do_nothing(client, site, desktop, url, how):
    window = client.window()
    app = site.wait_for_load("/app")
    if url == "blob":
        url = site.run_js('URL.createObjectURL(new Blob(["<h1>blob</h1>"], {type: "text/html"}))', page=app["page"])
    navigate(site, window, app["page"], how, url)

    wait_for_barrier(site, desktop, window, app)
    assert_window_stayed(app, site)
    assert (desktop.opened_urls(), desktop.mailed_urls()) == ([BARRIER_URL], [])
    assert site.requests_to("/invite/") == []


@pytest.mark.parametrize("how", ["target=_blank link", "window.open"])
@pytest.mark.parametrize("target, handed_to", [
    (SITE_URL + "/app?channel=popup", "browser"),
    (OTHER_URL + "/landing", "browser"),
    ("mailto:team@example.com", "mail"),
    ("about:blank", None),
], ids=["site page", "other site", "mailto", "about:blank"])
def test_new_windows_are_never_made(client, site, other_site, desktop, how, target, handed_to):
    window = client.window()
    app = site.wait_for_load("/app")
    open_new_window(site, window, app["page"], how, target)

    if handed_to == "browser":
        desktop.wait_for_opened_url(lambda url: url == target)
    elif handed_to == "mail":
        desktop.wait_for_mailed_url(lambda url: url == target)
    else:
        wait_for_barrier(site, desktop, window, app)
    assert_window_stayed(app, site, other_site)
    assert visible_windows(client) == [str(window.id)]
    expected_browser = [target] if handed_to == "browser" else [BARRIER_URL] if handed_to is None else []
    assert desktop.opened_urls() == expected_browser
    assert desktop.mailed_urls() == ([target] if handed_to == "mail" else [])
    # The window itself asked nothing of the page it would have opened.
    assert site.requests_to("/app?channel=popup") == [] and other_site.requests_to("/landing") == []


@pytest.mark.parametrize("how", ["link", "location.href"])
def test_redirect_to_another_origin_goes_to_the_browser_and_the_window_stays(client, site, other_site, desktop,
                                                                             how):
    landing = OTHER_URL + "/landing?via=redirect"
    site.route("/leave", redirect(landing))
    app = site.wait_for_load("/app")
    navigate(site, client.window(), app["page"], how, SITE_URL + "/leave")

    desktop.wait_for_opened_url(lambda url: url == landing)
    assert_window_stayed(app, site, other_site)
    assert desktop.opened_urls() == [landing]
    assert site.requests_to("/leave") != []
    assert other_site.requests == []


DROPPED_LOAD = ("a redirect is asked about only once the site's page has been asked for, and WebKit has by then "
                "started the load and stopped every request of the page still in flight; refusing the redirect "
                "cannot give them back")


@pytest.mark.parametrize("how, url", [
    ("link", OTHER_URL + "/landing"),
    ("location.href", OTHER_URL + "/landing"),
    pytest.param("link", SITE_URL + "/leave", marks=pytest.mark.xfail(strict=True, reason=DROPPED_LOAD)),
    ("location.href", SITE_URL + "/desktop-auth?provider=x"),
], ids=["link to another origin", "location.href to another origin", "link to a redirect to another origin",
        "location.href to the sign-in start"])
def test_a_refused_navigation_leaves_the_pages_requests_alone(client, site, other_site, desktop, how, url):
    held = Gate(Response(200, "the answer"))
    site.route("/held", held)
    site.route("/leave", redirect(OTHER_URL + "/landing"))
    app = site.wait_for_load("/app")
    site.run_js("""window.__held = fetch("/held").then((answer) => answer.text(),
                                                    (error) => "failed: " + error); return true""", page=app["page"])
    site.wait_for_request("/held")

    navigate(site, client.window(), app["page"], how, url)
    desktop.wait_for_opened_url()
    held.open()
    assert ask_page(site, "window.__held", app["page"]) == "the answer"


# -- the sign-in start -------------------------------------------------------------------------

def sign_in_route(answer):
    """/desktop-auth as the site answers it: the default agent page, or, for the sign-in start
    (?provider=...), a redirect to the provider, as a site that starts a sign-in in a browser would."""
    page = html_response(agent_page("Velto sign-in", channel="desktop-auth"))
    if answer == "page":
        return page
    return lambda request: redirect(OTHER_URL + "/oauth/authorize") if "provider" in request.query else page


@pytest.mark.parametrize("site_answer", ["page", "redirect to the provider"])
@pytest.mark.parametrize("how", ["link", "location.href", "form GET"])
def test_sign_in_start_goes_to_the_browser_with_a_fresh_state(request, launch, site, other_site, desktop, how,
                                                              site_answer):
    site.route("/desktop-auth", sign_in_route(site_answer))
    window = launch().window()
    app = site.wait_for_load("/app")
    navigate(site, window, app["page"], how, "/desktop-auth?provider=x")

    opened = desktop.wait_for_opened_url()
    assert SIGN_IN_URL.fullmatch(opened), opened
    assert_window_stayed(app, site, other_site)
    assert desktop.opened_urls() == [opened]
    assert other_site.requests == []


# -- camera and microphone ---------------------------------------------------------------------

@pytest.mark.parametrize("constraints, kinds", [
    ("{audio: true, video: true}", ["audio", "video"]),
    ("{audio: true}", ["audio"]),
    ("{video: true}", ["video"]),
], ids=["camera and microphone", "microphone", "camera"])
def test_site_gets_camera_and_microphone_without_a_prompt(client, site, constraints, kinds):
    window = client.window()
    app = site.wait_for_load("/app")
    tracks = site.run_js(f"""
        const stream = await navigator.mediaDevices.getUserMedia({constraints});
        return stream.getTracks().map((track) => [track.kind, track.readyState]).sort();
    """, page=app["page"], timeout=20)
    assert tracks == [[kind, "live"] for kind in kinds]
    assert visible_windows(client) == [str(window.id)]
