"""The site the benchmarks open: a threaded HTTP server on 127.0.0.1 that notes when each request
arrives, so the driver reads times off the site's own clock (time.monotonic, the driver's clock too).

Its /app page posts back once it has loaded, then asks the site what to do next (a held request, so
nothing polls while memory is read) and, when told, runs the bridge loop and posts the result."""

import http.server
import json
import socket
import threading
import time
from dataclasses import dataclass
from urllib.parse import urlsplit

APP_PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Velto app</title></head>
<body><h1>Velto app</h1>
<script>
  const post = (path, body) => fetch(path, {method: "POST", headers: {"Content-Type": "application/json"},
                                            body: JSON.stringify(body || {}), keepalive: true});
  // The client's bridge where there is one, else the reference's bare handler with reply.
  function bridgeCall() {
    if (typeof window.__APPSHELL_INVOKE__ === "function")
      return () => window.__APPSHELL_INVOKE__("notification_permission");
    const bench = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;
    if (bench) return () => bench.postMessage({cmd: "notification_permission", args: {}});
    return null;
  }
  async function runBridge(job) {
    const call = bridgeCall();
    if (!call) return post("/bridge", {error: "no bridge in this page"});
    try {
      let value;
      for (let i = 0; i < job.warmup; i++) value = await call();
      const start = performance.now();
      for (let i = 0; i < job.calls; i++) value = await call();
      const ms = performance.now() - start;
      await post("/bridge", {calls: job.calls, ms, value});
    } catch (e) {
      await post("/bridge", {error: String(e && e.message || e)});
    }
  }
  addEventListener("load", async () => {
    await post("/loaded");
    const next = await fetch("/next", {cache: "no-store"});
    if (next.status === 200) runBridge(await next.json());
  });
</script></body></html>
"""

INVITE_PAGE = "<!doctype html><html><head><meta charset=utf-8><title>Velto invitation</title></head><body></body></html>"


@dataclass
class Hit:
    time: float
    method: str
    path: str
    body: bytes


class BenchSite:
    def __init__(self, port, host="127.0.0.1"):
        self.host, self.port = host, port
        self.origin = f"http://{host}:{port}"
        self._cond = threading.Condition()
        self._hits = []
        self._job = None            # what /next answers once released
        self._generation = 0
        self._server = None

    def up(self):
        handler = type("Handler", (_Handler,), {"site": self})
        server = http.server.ThreadingHTTPServer((self.host, self.port), handler, bind_and_activate=False)
        server.daemon_threads = True
        server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.server_bind()
        server.server_activate()
        self._server = server
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        return self

    def down(self):
        self.reset()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def reset(self):
        """Forgets what was seen and lets go of any held /next (it answers 204)."""
        with self._cond:
            self._hits.clear()
            self._job = None
            self._generation += 1
            self._cond.notify_all()

    def release(self, job):
        """Answers the held /next of this run with `job` (a dict the page reads)."""
        with self._cond:
            self._job = job
            self._cond.notify_all()

    def seen(self):
        """How many requests have been seen since the last reset: `after` for wait_for."""
        with self._cond:
            return len(self._hits)

    def wait_for(self, method, path, timeout, prefix=False, after=0):
        """The first request with this method and path since the last reset, leaving out the first
        `after` requests seen."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for hit in self._hits[after:]:
                    if hit.method == method and (hit.path.startswith(path) if prefix else hit.path == path):
                        return hit
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [f"{h.method} {h.path}" for h in self._hits]
                    raise TimeoutError(f"no {method} {path} within {timeout:g} s (seen: {seen})")
                self._cond.wait(left)

    def _record(self, hit):
        with self._cond:
            self._hits.append(hit)
            self._cond.notify_all()

    def _take_job(self, wait):
        deadline = time.monotonic() + wait
        with self._cond:
            generation = self._generation
            while self._job is None and self._generation == generation:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)
            return self._job if self._generation == generation else None


class _Handler(http.server.BaseHTTPRequestHandler):
    site: BenchSite = None
    protocol_version = "HTTP/1.0"   # one request a connection, as the end-to-end site does

    def log_message(self, format, *args):  # noqa: A002 - the site keeps its own record
        pass

    def _handle(self):
        # Noted before the body is read: the moment the request reached the site.
        arrived = time.monotonic()
        path = urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.site._record(Hit(arrived, self.command, path, body))
        if path == "/api/ready":
            return self._send(200, b'{"ready":true}', "application/json")
        if path == "/app":
            return self._send(200, APP_PAGE.encode(), "text/html; charset=utf-8")
        if path.startswith("/invite/"):
            return self._send(200, INVITE_PAGE.encode(), "text/html; charset=utf-8")
        if path in ("/loaded", "/bridge"):
            return self._send(204, b"", "text/plain")
        if path == "/next":
            job = self.site._take_job(wait=120)
            if job is None:
                return self._send(204, b"", "text/plain")
            return self._send(200, json.dumps(job).encode(), "application/json")
        return self._send(404, b"not found", "text/plain")

    def _send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            if self.command != "HEAD":
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_HEAD = _handle
