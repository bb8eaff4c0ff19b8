#!/usr/bin/python3
"""Checks the GTK backend for real through appshell_gtk_probe, on the display in $DISPLAY.

Needs a window manager on that display (openbox under Xvfb will do), xdotool, xprop, xwininfo and
wmctrl. Serves its own test site on 127.0.0.1 and prints one line per check.

    DISPLAY=:77 /usr/bin/python3 dev/probe_check.py BUILD_DIR/bin
"""

import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

PAGES = {
    # Navigation: a link, location.replace, a script navigation that the server redirects, a
    # history move back (from the page cache), a form, a reload, a mailto: link, and frames that
    # navigate themselves all along.
    "a.html": """<h1>A</h1><iframe src="/frame.html"></iframe><iframe srcdoc="<p>x</p>"></iframe>
<a id="l" href="/b.html">b</a><script>
window.webkit.messageHandlers.probe.postMessage({page: 'a', cookie: document.cookie});
document.cookie = 'session=signed-in; max-age=3600; path=/';
setTimeout(() => document.getElementById('l').click(), 800);</script>""",
    "frame.html": """frame<script>
window.webkit.messageHandlers.probe.postMessage({frame_saw_init: typeof window.__probe_init});
setTimeout(() => location.href = '/frame-next.html', 200);</script>""",
    "frame-next.html": "next frame",
    "b.html": "<h1>B</h1><script>setTimeout(() => location.replace('/c.html'), 200);</script>",
    "c.html": """<h1>C</h1><form id="f" action="/d.html"><input name="q" value="1"></form><script>
addEventListener('pageshow', () => {
  if (!sessionStorage.getItem('redirected')) {
    sessionStorage.setItem('redirected', '1');
    setTimeout(() => location.href = '/redirect', 200);
  } else setTimeout(() => document.getElementById('f').submit(), 200);
});</script>""",
    "landing.html": "<h1>Landing</h1><script>setTimeout(() => history.back(), 200);</script>",
    "d.html": """<h1>D</h1><script>
if (!sessionStorage.getItem('reloaded')) {
  sessionStorage.setItem('reloaded', '1');
  setTimeout(() => location.reload(), 200);
} else setTimeout(() => { location.href = 'mailto:someone@example.com'; }, 200);
setTimeout(() => window.webkit.messageHandlers.probe.postMessage({page: 'd', href: location.href}), 1200);
</script>""",
    # A main-frame navigation that is only asked at its response, denied there; and a frame
    # that navigates the top window.
    "f.html": """<h1>F</h1><script>setTimeout(() => location.replace('/denied.html'), 200);
setTimeout(() => window.webkit.messageHandlers.probe.postMessage({stayed: location.href}), 1500);</script>""",
    "top.html": """<iframe src="/top-frame.html"></iframe><script>
setTimeout(() => window.webkit.messageHandlers.probe.postMessage({stayed: location.href}), 1500);</script>""",
    "top-frame.html": "<script>setTimeout(() => { top.location.href = '/denied.html'; }, 200);</script>",
    "denied.html": "<h1>must not show</h1>",
    # New windows, opened by clicks (WebKit blocks them without a user gesture).
    "e.html": """<style>a,button{display:block;font-size:40px;margin:20px;width:600px;height:80px}</style>
<a href="/popup.html?blank" target="_blank">target blank</a>
<button onclick="window.webkit.messageHandlers.probe.postMessage(
  {opened: String(window.open('/popup.html?open', '_blank', 'width=400,height=300'))})">open</button>""",
    "popup.html": """<script>let h = 'none'; try { h = typeof window.webkit.messageHandlers.probe; } catch (e) {}
document.title = 'popup handler=' + h + ' init=' + (window.__probe_init ? 'yes' : 'no');</script>""",
}


class Site(http.server.SimpleHTTPRequestHandler):
    requests = []

    def do_GET(self):
        Site.requests.append(self.path)
        if self.path.startswith("/redirect"):
            self.send_response(302)
            self.send_header("Location", "/landing.html")
            self.end_headers()
        elif self.path.startswith("/ping"):
            self.send_response(204)
            self.end_headers()
        else:
            super().do_GET()

    def log_message(self, *args):
        pass


results = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  [" + detail + "]"), flush=True)


class Probe:
    def __init__(self, bin_dir, port, *args):
        self.process = subprocess.Popen(
            [os.path.join(bin_dir, "appshell_gtk_probe"), os.path.join(bin_dir, "libappshell-gtk.so"),
             "--http-port", str(port), "--timeout", "60", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait_for(self, prefix, seconds=10, containing=""):
        deadline = time.time() + seconds
        while time.time() < deadline:
            found = [line for line in self.lines if line.startswith(prefix) and containing in line]
            if found:
                return found[-1]
            time.sleep(0.1)
        return None

    def ask(self, command, prefix):
        count = len([line for line in self.lines if line.startswith(prefix)])
        self.send(command)
        deadline = time.time() + 5
        while time.time() < deadline:
            found = [line for line in self.lines if line.startswith(prefix)]
            if len(found) > count:
                return found[-1]
            time.sleep(0.05)
        return None

    def stop(self):
        self.send("quit 0")
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()

    def navigations(self):
        return [line.split(" ", 1)[1] for line in self.lines if line.startswith("NAVIGATION ")]


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True).stdout


def window_id():
    ids = tool("xdotool", "search", "--onlyvisible", "--name", "^Velto Probe$").split()
    return ids[-1] if ids else None


def main():
    bin_dir = sys.argv[1]
    root = tempfile.mkdtemp(prefix="appshell-gtk-check-")
    site = os.path.join(root, "site")
    os.mkdir(site)
    for name, body in PAGES.items():
        with open(os.path.join(site, name), "w") as page:
            page.write("<!doctype html><html><body>" + body + "</body></html>")
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: Site(*a, directory=site, **k))
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = "http://127.0.0.1:%d" % port
    data = ["--data-dir", os.path.join(root, "data"), "--cache-dir", os.path.join(root, "cache")]

    # The asset page: bridge replies, local storage, a no-cors fetch, window properties.
    for visit in (1, 2):
        probe = Probe(bin_dir, port, *data)
        report = probe.wait_for("PAGE_CALL appshell://app.invalid/index.html ", containing='"result"')
        check("asset page %d reports" % visit, report is not None, str(probe.lines[-3:]))
        result = json.loads(report.split(" ", 2)[2])["result"] if report else {}
        expect = {"reply": {"echo": {"hello": "world", "n": 42}}, "fail": "rejected: Error: failed on purpose",
                  "drop": "rejected: Error: the call was dropped without an answer", "later": {"later": True},
                  "init_scripts": [1, 2], "init_saw_href": True, "secure": True, "missing": 404,
                  "fetch": "sent", "visits": visit}
        for key, value in expect.items():
            check("asset page: %s" % key, result.get(key) == value, "%r" % result.get(key))
        check("no-cors fetch reaches the server", "/ping-from-asset" in Site.requests, str(Site.requests))
        if visit == 1:
            wid = window_id()
            info = tool("xwininfo", "-id", wid or "0")
            hints = tool("xprop", "-id", wid or "0", "WM_NORMAL_HINTS", "WM_NAME", "WM_CLASS")
            check("inner size 1280x820", "Width: 1280" in info and "Height: 820" in info, info)
            check("minimum size 940x600", "minimum size: 940 by 600" in hints, hints)
            check("title", 'WM_NAME(STRING) = "Velto Probe"' in hints, hints)
            check("window class from the application id", '"app.velto.probe"' in hints, hints)
            subprocess.run(["xdotool", "windowsize", wid, "500", "300"])
            time.sleep(0.5)
            check("minimum size holds", "Width: 940" in tool("xwininfo", "-id", wid), tool("xwininfo", "-id", wid))
            probe.send("attention")
            time.sleep(0.5)
            check("attention sets the urgency hint", "urgency hint bit is set" in tool("xprop", "-id", wid, "WM_HINTS"))
            probe.send("focus")
            time.sleep(0.5)
            check("focus clears the urgency hint", "urgency" not in tool("xprop", "-id", wid, "WM_HINTS"))
            probe.send("apply 120 80 1000 700 0 0 1 1 1")
            time.sleep(0.8)
            geometry = probe.ask("geometry", "GEOMETRY") or ""
            check("geometry round-trips", "x=120 y=80 has_position=1 width=1000 height=700 maximized=0" in geometry, geometry)
            subprocess.run(["wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz"])
            time.sleep(0.8)
            geometry = probe.ask("geometry", "GEOMETRY") or ""
            check("maximised keeps the normal geometry", "x=120 y=80 has_position=1 width=1000 height=700 maximized=1" in geometry, geometry)
            subprocess.run(["wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz"])
            subprocess.run(["wmctrl", "-i", "-r", wid, "-b", "add,fullscreen"])
            time.sleep(0.8)
            geometry = probe.ask("geometry", "GEOMETRY") or ""
            check("full screen keeps the normal geometry", "width=1000 height=700 maximized=0 fullscreen=1" in geometry, geometry)
            order = probe.ask("order 2000", "ORDER 2") or ""
            check("post keeps call order across threads", "in order" in order, order)
            check("post never runs inline", "ORDER inline=no" in probe.lines, str(probe.lines[-5:]))
        probe.stop()

    # Navigations of the main frame are asked; those of frames are not.
    probe = Probe(bin_dir, port, "--url", origin + "/a.html", "--deny-navigation", "mailto:", *data)
    probe.wait_for('PAGE_CALL %s/d.html?q=1 {' % origin, 15)
    expected = [origin + "/a.html allow", origin + "/b.html allow", origin + "/c.html allow",
                origin + "/landing.html allow", origin + "/c.html allow", origin + "/d.html?q=1 allow",
                origin + "/d.html?q=1 allow", "mailto:someone@example.com deny"]
    check("link, replace, redirect, back, form, reload and mailto are asked in order",
          probe.navigations() == expected, str(probe.navigations()))
    check("frames are not asked", not any("frame" in n for n in probe.navigations()), str(probe.navigations()))
    check("init scripts do not run in frames", any('"frame_saw_init":"undefined"' in l for l in probe.lines))
    calls = [json.loads(l.split(" ", 2)[2]) for l in probe.lines if l.startswith("PAGE_CALL ")]
    check("a denied mailto: leaves the page", {"page": "d", "href": origin + "/d.html?q=1"} in calls, str(calls))
    probe.stop()
    probe = Probe(bin_dir, port, "--url", origin + "/a.html", "--deny-navigation", origin + "/b.html", *data)
    cookie = probe.wait_for("PAGE_CALL %s/a.html " % origin, containing='"cookie"') or ""
    check("cookies persist across restarts", '"cookie":"session=signed-in"' in cookie, cookie)
    probe.stop()

    for page in ("f.html", "top.html"):
        probe = Probe(bin_dir, port, "--url", origin + "/" + page, "--deny-navigation", origin + "/denied")
        stayed = probe.wait_for("PAGE_CALL %s/%s " % (origin, page), containing='"stayed"') or ""
        check("%s: denied main-frame navigation is asked and the page stays" % page,
              origin + "/denied.html deny" in probe.navigations() and ('"stayed":"%s/%s"' % (origin, page)) in stayed,
              str(probe.navigations()) + stayed)
        probe.stop()

    # New windows: asked; denied makes nothing; allowed opens a window of its own without the bridge.
    for answer in ("deny", "allow"):
        before = len(Site.requests)
        probe = Probe(bin_dir, port, "--url", origin + "/e.html", "--new-window", answer)
        probe.wait_for("NAVIGATION")
        time.sleep(1.5)
        wid = window_id()
        subprocess.run(["xdotool", "mousemove", "--window", wid, "200", "70", "click", "1"])
        time.sleep(1.0)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "200", "170", "click", "1"])
        opened = probe.wait_for("PAGE_CALL") or ""
        time.sleep(1.0)
        asked = [l for l in probe.lines if l.startswith("NEW_WINDOW")]
        popups = tool("xdotool", "search", "--onlyvisible", "--name", "^popup").split()
        loaded = [r for r in Site.requests[before:] if r.startswith("/popup.html")]
        check("new windows asked (%s)" % answer, len(asked) == 2, str(asked))
        check("window.open returns null (%s)" % answer, '"opened":"null"' in opened, opened)
        check("main window not navigated (%s)" % answer, probe.ask("uri", "URI") == "URI " + origin + "/e.html")
        if answer == "deny":
            check("denied: no window and nothing loaded", not popups and not loaded, str(popups) + str(loaded))
        else:
            names = [tool("xdotool", "getwindowname", p).strip() for p in popups]
            check("allowed: own windows without the bridge",
                  len(names) == 2 and all(n == "popup handler=none init=no" for n in names), str(names))
            for p in popups:
                subprocess.run(["wmctrl", "-i", "-c", p])
        probe.stop()

    # Camera and microphone (with WebKit's mock devices when the build has them).
    for answer in ("grant", "deny"):
        probe = Probe(bin_dir, port, "--url", "appshell://app.invalid/index.html?test=media", "--media", answer)
        report = probe.wait_for("PAGE_CALL appshell://app.invalid/index.html?test=media ", containing='"result"') or ""
        asked = [l for l in probe.lines if l.startswith("MEDIA")]
        if '"devices":[]' in report:
            print("skip media: the build has no mock capture devices (VELTO_TEST_MOCK_CAPTURE)")
            probe.stop()
            break
        if answer == "grant":
            check("media granted: microphone then camera asked", asked == ["MEDIA microphone grant", "MEDIA camera grant"], str(asked))
            check("getUserMedia succeeds", "audio:Mock audio device" in report and "video:Mock video device" in report, report)
        else:
            check("media denied at the first question", asked == ["MEDIA microphone deny"], str(asked))
            check("getUserMedia fails", "NotAllowedError" in report, report)
        probe.stop()

    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
