"""Polling with a deadline: every wait in the suite ends, none of them measures speed."""

import time


class WaitTimeout(AssertionError):
    pass


class GiveUp(AssertionError):
    """Raised by a probe when waiting longer cannot help (the process it waits for has exited)."""


def wait_until(probe, timeout, interval=0.05, message="condition"):
    """Calls `probe` until it returns something truthy and returns that; raises WaitTimeout after
    `timeout` seconds. A probe that raises is treated as not yet true; the last error is reported."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except GiveUp:
            raise
        except Exception as error:  # noqa: BLE001 - a probe may fail until the thing is up
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise WaitTimeout(f"timed out after {timeout:g} s waiting for {message}{detail}")
        time.sleep(interval)
