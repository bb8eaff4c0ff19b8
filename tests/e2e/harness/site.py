"""The test site: a threaded HTTP server on 127.0.0.1 in the test process.

It logs every request, answers each path as the test scripts it, and serves "agent" pages: HTML pages
whose script reports what it sees back to the site (POST /report) and long-polls /next for code the
test wants it to run, reporting the result. So a test can read the page and tell it what to do next.
"""

import http.server
import itertools
import json
import socket
import struct
import threading
import time
from dataclasses import dataclass, field
from urllib.parse import parse_qs, urlsplit

from .waiting import WaitTimeout

SITE_PORT = 47801           # compiled into the client under test (VELTO_URL)
OTHER_PORT = 47802          # a second origin, for cross-origin frames and links


# -- what a route answers ----------------------------------------------------------------------

@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/plain; charset=utf-8"
    headers: dict = field(default_factory=dict)


def html(body, status=200, headers=None):
    return Response(status, body, "text/html; charset=utf-8", dict(headers or {}))


def json_response(value, status=200):
    return Response(status, json.dumps(value), "application/json")


def redirect(location, status=302):
    return Response(status, b"", headers={"Location": location})


@dataclass
class Slow:
    """Answers `then` after `seconds` (or when the site stops, whichever comes first)."""
    seconds: float
    then: Response = field(default_factory=lambda: json_response({"ready": True}))


class Gate:
    """Holds every request until the test opens it, then answers `then` (dropped if the site stops)."""

    def __init__(self, then=None):
        self.then = then or json_response({"ready": True})
        self.opened = threading.Event()

    def open(self):
        self.opened.set()


@dataclass
class Reset:
    """Closes the connection with a TCP reset, answering nothing."""


@dataclass
class Hang:
    """Never answers; the connection is dropped when the site stops."""


@dataclass
class Partial:
    """Starts answering `response` (its status line, its headers with the full Content-Length and the
    first `sent` bytes of its body), then `then`: Reset() cuts the connection with a TCP reset,
    Hang() sends nothing more until the site stops (a response that never ends)."""
    response: Response
    sent: int
    then: Reset | Hang = field(default_factory=Reset)


# -- the agent page ----------------------------------------------------------------------------

AGENT_SCRIPT = r"""
(() => {
  const channel = %(channel)s;
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const send = (body) => fetch("/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                           body: JSON.stringify({channel, page, ...body}), keepalive: true});
  const attempt = (read) => { try { return read(); } catch (e) { return "error: " + e; } };
  function snapshot() {
    const storage = attempt(() => {
      const items = {};
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        items[key] = localStorage.getItem(key);
      }
      return items;
    });
    return {
      href: location.href,
      top: window === window.top,
      title: document.title,
      referrer: document.referrer,
      velto_desktop: window.__VELTO_DESKTOP__,
      velto_desktop_type: typeof window.__VELTO_DESKTOP__,
      velto_url: window.__VELTO_URL__,
      velto_url_type: typeof window.__VELTO_URL__,
      notification_type: typeof Notification,
      notification_name: attempt(() => typeof Notification === "undefined" ? null : Notification.name),
      notification_permission: attempt(() => typeof Notification === "undefined" ? null : Notification.permission),
      history_length: history.length,
      cookie: attempt(() => document.cookie),
      local_storage: storage,
    };
  }
  window.__agent = {channel, page, snapshot, send};
  const AsyncFunction = (async () => {}).constructor;
  async function run(job) {
    let result;
    try {
      let body;
      try { body = new AsyncFunction("return (" + job.code + "\n);"); }
      catch (e) { body = new AsyncFunction(job.code); }
      const value = await body();
      result = {ok: true, type: typeof value, value: value === undefined ? null : value};
      JSON.stringify(result);
    } catch (e) {
      if (result && result.ok) result = {ok: true, type: typeof result.value, value: String(result.value)};
      else result = {ok: false, name: e && e.name, error: String(e && e.message !== undefined ? e.message : e)};
    }
    send({kind: "result", id: job.id, ...result});
  }
  async function poll() {
    for (;;) {
      let answer;
      try {
        answer = await fetch("/next?channel=" + encodeURIComponent(channel) + "&page=" + page, {cache: "no-store"});
      } catch (e) {
        await sleep(500);
        continue;
      }
      if (answer.status === 200) run(await answer.json());
      else if (answer.status !== 204) await sleep(500);
    }
  }
  const report = (kind, extra) => send({kind, ...snapshot(), ...extra});
  addEventListener("pageshow", (event) => report(event.persisted ? "pageshow" : "load", {persisted: event.persisted}));
  poll();
})();
"""


def agent_page(title="Velto test page", body="", channel="app", head=""):
    """An HTML page carrying the agent script: it reports "load" (and "pageshow" when restored from
    the back-forward cache) and runs the code the test queues for `channel`."""
    script = AGENT_SCRIPT % {"channel": json.dumps(channel)}
    return (f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title>{head}"
            f"<script>{script}</script></head><body><h1>{title}</h1>{body}</body></html>")


# -- the server --------------------------------------------------------------------------------

@dataclass
class Request:
    method: str
    target: str                 # path and query, as sent
    path: str
    query: dict                 # key -> list of values
    headers: dict               # lower-case name -> value
    body: bytes
    time: float                 # time.monotonic() when it arrived

    @property
    def cookie(self):
        return self.headers.get("cookie", "")


@dataclass
class Report:
    data: dict
    headers: dict
    time: float

    def __getitem__(self, key):
        return self.data[key]

    def get(self, key, default=None):
        return self.data.get(key, default)


class Site:
    """One origin, http://127.0.0.1:<port>. Routes are looked up by exact path, then by the longest
    registered prefix (routes registered with prefix=True)."""

    def __init__(self, port=SITE_PORT, host="127.0.0.1"):
        self.host, self.port = host, port
        self.origin = f"http://{host}:{port}"
        self.requests: list[Request] = []
        self.reports: list[Report] = []
        self._routes = {}
        self._prefix_routes = {}
        self._jobs = {}             # channel -> list of jobs
        self._job_ids = itertools.count(1)
        self._cond = threading.Condition()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        self.reset_routes()

    # -- routes ------------------------------------------------------------------------------

    def reset_routes(self):
        self._routes.clear()
        self._prefix_routes.clear()
        self.route("/api/ready", json_response({"ready": True}))
        self.route("/app", lambda request: html(agent_page("Velto app", channel=request.query.get("channel", ["app"])[0])))
        self.route("/desktop-auth", html(agent_page("Velto sign-in", channel="desktop-auth")))
        self.route("/invite/", html(agent_page("Velto invitation", channel="invite")), prefix=True)

    def route(self, path, responder, prefix=False):
        """`responder`: a Response, Slow, Reset or Hang, or a function of the Request returning one."""
        (self._prefix_routes if prefix else self._routes)[path] = responder

    def url(self, path="/"):
        return self.origin + path

    # -- life --------------------------------------------------------------------------------

    @property
    def running(self):
        return self._server is not None

    def up(self):
        """Starts listening (again); requests, reports and routes are kept."""
        if self._server:
            return self
        self._stopping.clear()
        handler = type("Handler", (_Handler,), {"site": self})
        server = http.server.ThreadingHTTPServer((self.host, self.port), handler, bind_and_activate=False)
        server.daemon_threads = True
        server.allow_reuse_address = True
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            server.server_bind()
            server.server_activate()
        except OSError:
            server.server_close()
            raise
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name=f"site-{self.port}", daemon=True)
        self._thread.start()
        return self

    def down(self):
        """Stops listening: connections are refused from now on; slow and hanging answers end."""
        if not self._server:
            return self
        self._stopping.set()
        with self._cond:
            self._cond.notify_all()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)
        self._server = self._thread = None
        return self

    # -- what the site saw -------------------------------------------------------------------

    def requests_to(self, prefix, method=None):
        with self._cond:
            return [r for r in self.requests if r.target.startswith(prefix) and (method is None or r.method == method)]

    def wait_for_request(self, prefix, timeout=15, since=0, method=None):
        """The first request from index `since` on whose path-and-query starts with `prefix`."""
        def find():
            for request in self.requests[since:]:
                if request.target.startswith(prefix) and (method is None or request.method == method):
                    return request
            return None
        return self._wait(find, timeout, lambda: f"a request to {prefix} (got {[r.target for r in self.requests]})")

    def wait_for_report(self, predicate=lambda report: True, timeout=15, since=0):
        """The first report (a dict-like Report) from index `since` on that `predicate` accepts."""
        def find():
            return next((r for r in self.reports[since:] if predicate(r)), None)
        return self._wait(find, timeout, lambda: f"a matching report (got {[r.data for r in self.reports]})")

    def wait_for_load(self, path="/app", timeout=20, since=0, channel=None):
        """The first "load" report of a page whose URL path is `path`."""
        def matches(report):
            return (report.get("kind") == "load" and urlsplit(report.get("href", "")).path == path
                    and (channel is None or report.get("channel") == channel))
        return self.wait_for_report(matches, timeout, since)

    # -- telling pages what to do ------------------------------------------------------------

    def queue_js(self, code, channel="app", page=None):
        """Queues `code` (an expression, or a function body with `return`; `await` allowed) for the
        next agent page of `channel` (or only the page with id `page`) that polls. Returns the job id."""
        with self._cond:
            job = {"id": next(self._job_ids), "code": code, "page": page}
            self._jobs.setdefault(channel, []).append(job)
            self._cond.notify_all()
            return job["id"]

    def run_js(self, code, timeout=15, channel="app", page=None):
        """Runs `code` in an agent page and returns its value; raises PageError if it threw or rejected."""
        job_id = self.queue_js(code, channel, page)
        report = self.wait_for_report(lambda r: r.get("kind") == "result" and r.get("id") == job_id, timeout)
        if not report["ok"]:
            raise PageError(report.get("name"), report.get("error"))
        return report.get("value")

    # -- internals ---------------------------------------------------------------------------

    def _wait(self, find, timeout, describe):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = find()
                if found is not None:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise WaitTimeout(f"timed out after {timeout:g} s waiting for {describe()}")
                self._cond.wait(remaining)

    def _record(self, request):
        with self._cond:
            self.requests.append(request)
            self._cond.notify_all()

    def _add_report(self, report):
        with self._cond:
            self.reports.append(report)
            self._cond.notify_all()

    def _take_job(self, channel, page, wait):
        deadline = time.monotonic() + wait
        with self._cond:
            while not self._stopping.is_set():
                jobs = self._jobs.get(channel, [])
                for index, job in enumerate(jobs):
                    if job["page"] in (None, page):
                        return jobs.pop(index)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._cond.wait(remaining)
        return None

    def _responder(self, path):
        if path in self._routes:
            return self._routes[path]
        for prefix in sorted(self._prefix_routes, key=len, reverse=True):
            if path.startswith(prefix):
                return self._prefix_routes[prefix]
        return None


def ask(site, code, page, attempts=4):
    """run_js, asked again when no answer comes: a navigation that the client refuses only at its
    response aborts the page's requests in flight (WebKit stops the page's loads when a navigation
    starts), and with them the agent's poll that was taking the question. For code that may run twice."""
    for attempt in range(attempts):
        try:
            return site.run_js(code, page=page, timeout=3)
        except AssertionError:
            if attempt == attempts - 1:
                raise


class PageError(AssertionError):
    def __init__(self, name, message):
        super().__init__(f"{name}: {message}")
        self.name, self.message = name, message


class _Handler(http.server.BaseHTTPRequestHandler):
    site: Site = None
    protocol_version = "HTTP/1.0"   # one request a connection: stopping the site leaves nothing open

    def log_message(self, format, *args):  # noqa: A002 - quiet; the site keeps its own log
        pass

    def _handle(self):
        site = self.site
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(self.command, self.path, parts.path, parse_qs(parts.query, keep_blank_values=True),
                          {k.lower(): v for k, v in self.headers.items()}, body, time.monotonic())
        site._record(request)

        if parts.path == "/report" and self.command == "POST":
            try:
                data = json.loads(body or b"{}")
            except ValueError:
                data = {"kind": "unreadable", "raw": body.decode(errors="replace")}
            site._add_report(Report(data, request.headers, request.time))
            return self._send(Response(204))
        if parts.path == "/next":
            channel = request.query.get("channel", ["app"])[0]
            page = request.query.get("page", [None])[0]
            job = site._take_job(channel, page, wait=2.0)
            return self._send(json_response(job) if job else Response(204))

        responder = site._responder(parts.path)
        if callable(responder):
            responder = responder(request)
        if responder is None:
            return self._send(Response(404, "not found"))
        if isinstance(responder, Slow):
            site._stopping.wait(responder.seconds)
            if site._stopping.is_set():
                return self._drop()
            responder = responder.then
        if isinstance(responder, Gate):
            while not responder.opened.wait(0.05):
                if site._stopping.is_set():
                    return self._drop()
            responder = responder.then
        if isinstance(responder, Hang):
            site._stopping.wait()
            return self._drop()
        if isinstance(responder, Reset):
            return self._reset()
        if isinstance(responder, Partial):
            return self._send_partial(responder)
        return self._send(responder)

    def _send(self, response):
        body = response.body.encode() if isinstance(response.body, str) else response.body
        self.send_response(response.status)
        headers = {"Content-Type": response.content_type, "Cache-Control": "no-store",
                   "Content-Length": str(len(body)), "Connection": "close", **response.headers}
        for name, value in headers.items():
            for one in value if isinstance(value, list) else [value]:
                self.send_header(name, one)
        self.end_headers()
        if self.command != "HEAD":
            try:
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    def _drop(self):
        self.close_connection = True

    def _send_partial(self, partial):
        response = partial.response
        body = response.body.encode() if isinstance(response.body, str) else response.body
        self.send_response(response.status)
        for name, value in {"Content-Type": response.content_type, "Cache-Control": "no-store",
                            "Content-Length": str(len(body)), **response.headers}.items():
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(body[:partial.sent])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            return self._drop()
        if isinstance(partial.then, Hang):
            self.site._stopping.wait()
            return self._drop()
        return self._reset()

    def _reset(self):
        # SO_LINGER with a zero timeout makes close() send RST instead of FIN.
        # Closed here, before the server's own shutdown(SHUT_WR) could send a FIN first.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _handle
