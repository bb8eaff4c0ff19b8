"""Load: a burst of bridge calls from a page, and a long run of second launches with deep links. Each
test prints what it measured; the bounds asserted are generous, the figures are for people."""

import time

from harness.procs import open_fds, rss_kib
from harness.site import html

BURST = 10_000
HUNG_BURST = 100_000
LAUNCHES = 200

NOTIFY_CALL = 'window.__APPSHELL_INVOKE__("notify", {title: "burst " + i, body: "load"})'
PERMISSION_CALL = 'window.__APPSHELL_INVOKE__("notification_permission")'
# With a body of 1 KiB the burst at a hung service is 100 MiB of text, which a backlog without a
# bound would keep; the bound keeps 4,096 of them waiting (4 MiB).
HUNG_BODY = '"x".repeat(1024)'
HUNG_NOTIFY_CALL = 'window.__APPSHELL_INVOKE__("notify", {title: "burst " + i, body: %s})' % HUNG_BODY
HUNG_PERMISSION_CALL = 'window.__APPSHELL_INVOKE__("notification_permission", {body: %s})' % HUNG_BODY

BURST_JS = """
    const count = %(count)d;
    let last = performance.now(), worst = 0, ticks = 0;
    const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last);
                                      last = now; ticks++; }, 10);
    const began = performance.now();
    const calls = [];
    for (let i = 0; i < count; i++)
        calls.push(%(call)s);
    const posted = performance.now();
    // From here on the page waits for the answers; its own timer is what tells whether it still runs.
    last = posted; worst = 0; ticks = 0;
    const outcomes = await Promise.allSettled(calls);
    const settled = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 100));
    clearInterval(timer);
    const answered = outcomes.filter((o) => o.status === "fulfilled").length;
    const refused = outcomes.filter((o) => o.status === "rejected").map((o) => String(o.reason));
    return {answered, refused: refused.slice(0, 3), refused_count: refused.length, ticks, worst,
            post_ms: posted - began, answer_ms: settled - posted};
"""


def test_a_burst_of_ten_thousand_notify_calls_is_answered_while_the_page_keeps_running(launch, site, notifications):
    """Must hold: every one of 10,000 `notify` calls fired at once answers null; while the answers come
    back the page's 10 ms timer keeps firing (worst gap measured; bound asserted: 1 s); the client is
    still there and a notification after the burst still reaches the service."""
    client = launch()
    app = site.wait_for_load("/app")
    result = site.run_js(BURST_JS % {"count": BURST, "call": NOTIFY_CALL}, timeout=120, page=app["page"])
    delivered = len(notifications.notifications())
    print(f"burst of {BURST}: posted in {result['post_ms']:.0f} ms, all answered {result['answer_ms']:.0f} ms later; "
          f"worst timer gap while answering {result['worst']:.0f} ms over {result['ticks']} ticks; "
          f"{delivered} had reached the notification service when the last answer came")
    assert result["refused_count"] == 0, result["refused"]
    assert result["answered"] == BURST
    assert result["worst"] < 1000
    assert client.running()

    # Nothing is stuck behind the burst: one more reaches the service, after all of the burst that
    # got there (how many did is printed above, and asserted by nobody: the bus may refuse some).
    site.run_js('window.__APPSHELL_INVOKE__("notify", {title: "after the burst", body: ""})', page=app["page"])
    notifications.wait_for_notification(lambda n: n["summary"] == "after the burst", timeout=60)
    print(f"{len(notifications.notifications()) - 1} of the burst reached the notification service in the end")


def test_a_burst_of_notify_calls_at_a_hung_service_holds_a_bounded_backlog(launch, site, silent_notifications):
    """Must hold: 100,000 `notify` calls at once with bodies of 1 KiB, at a notification service that
    takes every call and answers none, all answer, and they grow the client's resident memory by at
    most 24 MiB more than 100,000 calls of `notification_permission` with the same 1 KiB made just
    before (which cost the bridge as much but notify nobody): what waits for the service is bounded.
    Each figure is the least resident memory seen over the 3 s after its burst: right after one, how
    much of the bridge's garbage is still held varies by tens of MiB from run to run, while a backlog
    stays for the 5 s time-out and longer. Measured here: +0 to +5 MiB; with no bound on what waits,
    +100 MiB and more."""
    client = launch()
    app = site.wait_for_load("/app")
    # One notification first, so that the connection is made and the service asked what it reads.
    site.run_js('window.__APPSHELL_INVOKE__("notify", {title: "first", body: ""})', page=app["page"])
    silent_notifications.wait_for_notification(lambda n: n["summary"] == "first", timeout=30)

    def settled_rss():
        seen = []
        for _ in range(30):
            seen.append(rss_kib(client.pid))
            time.sleep(0.1)
        return min(seen)

    figures = [settled_rss()]
    for call in (HUNG_PERMISSION_CALL, HUNG_NOTIFY_CALL):
        result = site.run_js(BURST_JS % {"count": HUNG_BURST, "call": call}, timeout=300, page=app["page"])
        assert result["answered"] == HUNG_BURST, result["refused"]
        figures.append(settled_rss())
    print(f"bursts of {HUNG_BURST} at a hung service: RSS {figures[0]} KiB, after notification_permission "
          f"{figures[1]} KiB (+{(figures[1] - figures[0]) / 1024:.1f} MiB), after notify {figures[2]} KiB "
          f"(+{(figures[2] - figures[1]) / 1024:.1f} MiB); {len(silent_notifications.notifications())} calls "
          f"reached the service")
    assert figures[2] - figures[1] <= 24 * 1024
    assert client.running()


def test_two_hundred_second_launches_are_each_handled_once_in_order_without_leaking(launch, site):
    """Must hold: 200 second launches in a row, velto://invite/1 .. /200, each exit 0 and the window
    loads /invite/1 .. /invite/200 once each, in order; the instance's open descriptors and resident
    memory stay within a bound (from after a warm-up of 20 launches to the end: at most 4 more
    descriptors and 16 MiB more resident memory; measured here: none of our own, and 0.2 to 4.4 MiB)."""
    site.route("/invite/", lambda request: html(f"<!doctype html><title>{request.path}</title>invite"), prefix=True)
    client = launch()
    client.window()
    site.wait_for_load("/app")

    def one(n):
        since = len(site.requests)
        second = launch(f"velto://invite/{n}", name=f"second-{n}")
        assert second.wait_exit(15) == 0, second.stderr()
        # One at a time: the next link comes once this one's page was asked for.
        site.wait_for_request(f"/invite/{n}", since=since)

    warm_up = 20
    began = time.monotonic()
    for n in range(1, warm_up + 1):
        one(n)
    time.sleep(1)
    fds_before, rss_before = open_fds(client.pid), rss_kib(client.pid)
    for n in range(warm_up + 1, LAUNCHES + 1):
        one(n)
    took = time.monotonic() - began
    time.sleep(1)
    fds_after, rss_after = open_fds(client.pid), rss_kib(client.pid)

    invites = [r.path for r in site.requests if r.path.startswith("/invite/")]
    print(f"{LAUNCHES} second launches in {took:.1f} s ({took / LAUNCHES * 1000:.0f} ms each, launch to page request); "
          f"instance descriptors {len(fds_before)} -> {len(fds_after)}, RSS {rss_before} -> {rss_after} KiB "
          f"(+{(rss_after - rss_before) / 1024:.1f} MiB)")
    assert invites == [f"/invite/{n}" for n in range(1, LAUNCHES + 1)]
    assert client.running()
    # WebKit's memory-pressure monitor opens its /proc and /sys files once, at a moment of its own
    # choosing, and keeps them: not something a hand-over leaves behind.
    def own(fds):
        return {fd: target for fd, target in fds.items() if not target.startswith(("/proc/", "/sys/"))}
    added = {fd: target for fd, target in own(fds_after).items() if fds_before.get(fd) != target}
    assert len(own(fds_after)) - len(own(fds_before)) <= 4, f"descriptors opened and kept: {added}"
    assert rss_after - rss_before <= 16 * 1024
