"""What a person does in an agent page: markup (a link, a form, a button) put over the page's top-left
corner and clicked through XTEST, as a mouse would, so that the click counts as the person's own
(a user gesture: window.open is allowed, a link counts as clicked)."""

import json

from .waiting import WaitTimeout

# The placed element covers these window pixels: left, top, width, height.
CLICK_AREA = (0, 0, 400, 200)


def ask_page(site, code, page, channel="app", attempts=3, timeout=5):
    """site.run_js, asked again when no answer comes: a load that the window starts and then drops
    (refused at its response or at a redirect) aborts the page's requests in flight, the agent's
    long poll among them, and the job that poll was handed is lost. Only for code that may run
    twice."""
    for attempt in range(attempts):
        try:
            return site.run_js(code, timeout=timeout, channel=channel, page=page)
        except WaitTimeout:
            if attempt == attempts - 1:
                raise


def place(site, page, markup):
    """Adds `markup` to the agent page `page`; its first element is fixed over CLICK_AREA (a form's
    button fills the form). Returns once the page has drawn it."""
    left, top, width, height = CLICK_AREA
    ask_page(site, f"""
        document.getElementById("e2e-placed")?.remove();
        const holder = document.createElement("div");
        holder.innerHTML = {json.dumps(markup)};
        const element = holder.firstElementChild;
        element.id = "e2e-placed";
        Object.assign(element.style, {{position: "fixed", left: "{left}px", top: "{top}px", width: "{width}px",
                                       height: "{height}px", display: "block", margin: "0", padding: "0",
                                       border: "0", zIndex: "2147483647", background: "rgb(40, 200, 90)"}});
        for (const inner of element.querySelectorAll("button"))
            Object.assign(inner.style, {{width: "100%", height: "100%", margin: "0"}});
        document.body.append(element);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        return true;
    """, page)


def click_placed(window):
    """Clicks the middle of what `place` put in the page."""
    left, top, width, height = CLICK_AREA
    window.click(left + width // 2, top + height // 2)


def place_and_click(site, window, page, markup):
    place(site, page, markup)
    click_placed(window)
