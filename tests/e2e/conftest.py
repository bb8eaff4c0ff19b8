"""Fixtures of the end-to-end tests: the real velto-desktop under Xvfb, against a local test site.

Session-wide: the client built for the tests (`velto_binary`) and one display (`display`).
Per test: a private session bus, XDG folders with a recording browser and mail client (`desktop`),
the test site on 127.0.0.1:47801 (`site`), a second origin on 127.0.0.1:47802 (`other_site`), the
notification recorder (`notifications`, or `silent_notifications` that never answers) and
`launch`, which starts the client in all of that.
"""

import os
import shutil
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))

from harness.browser import DesktopEnv  # noqa: E402
from harness.client import BuildFailed, Launcher, build_client, client_environment  # noqa: E402
from harness.display import Display  # noqa: E402
from harness.notifications import NotificationRecorder  # noqa: E402
from harness.session_bus import SessionBus  # noqa: E402
from harness.site import OTHER_PORT, SITE_PORT, Site  # noqa: E402


def _source_dir():
    return Path(os.environ.get("VELTO_SOURCE_DIR") or Path(__file__).resolve().parents[2])


@pytest.fixture(scope="session")
def velto_binary(tmp_path_factory):
    """The velto-desktop executable: $VELTO_E2E_BINARY, or built into build-e2e/ with the test site
    compiled in."""
    given = os.environ.get("VELTO_E2E_BINARY")
    if given:
        if not Path(given).is_file():
            pytest.fail(f"VELTO_E2E_BINARY={given} is not a file", pytrace=False)
        return Path(given)
    source = _source_dir()
    log = tmp_path_factory.mktemp("build") / "build-e2e.log"
    try:
        return build_client(source, source / "build-e2e", log)
    except BuildFailed as failure:
        message = str(failure)
    pytest.fail(message, pytrace=False)


@pytest.fixture(scope="session")
def display(tmp_path_factory):
    screen = Display(tmp_path_factory.mktemp("display")).start()
    yield screen
    screen.stop()


@pytest.fixture
def session_bus(tmp_path):
    bus = SessionBus(tmp_path / "session-bus").start()
    yield bus
    bus.stop()


@pytest.fixture
def notifications(session_bus):
    recorder = NotificationRecorder(session_bus.address).start()
    yield recorder
    recorder.stop()


@pytest.fixture
def silent_notifications(session_bus):
    recorder = NotificationRecorder(session_bus.address, answering=False).start()
    yield recorder
    recorder.stop()


@pytest.fixture
def desktop(tmp_path):
    return DesktopEnv(tmp_path / "desktop").create()


def _serve(port):
    try:
        return Site(port).up()
    except OSError as error:
        message = f"the test site cannot listen on 127.0.0.1:{port} ({error}); is another run still going?"
    pytest.fail(message, pytrace=False)


@pytest.fixture
def site():
    """The site compiled into the client, http://127.0.0.1:47801, up and answering /api/ready."""
    server = _serve(SITE_PORT)
    yield server
    server.down()


@pytest.fixture
def other_site():
    """A second origin, http://127.0.0.1:47802."""
    server = _serve(OTHER_PORT)
    yield server
    server.down()


@pytest.fixture
def screenshot(display, tmp_path):
    """screenshot(name, window=None) -> Path: the screen (or one window) as a PNG in the test's
    folder, copied to $VELTO_E2E_SCREENSHOTS when that is set, for a person to look at."""
    keep = os.environ.get("VELTO_E2E_SCREENSHOTS")

    def take(name, window=None):
        path = tmp_path / f"{name}.png"
        (window.screenshot(path) if window else display.screenshot(path))
        if keep:
            Path(keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(path, Path(keep) / path.name)
        return path
    return take


@pytest.fixture
def launch(velto_binary, display, session_bus, desktop, tmp_path):
    """launch(*args, env={...}) -> Client: starts velto-desktop with the display, the private bus and
    the XDG folders of this test (the same folders for every launch within the test)."""
    launcher = Launcher(velto_binary, client_environment(display.env, session_bus.env, desktop.env),
                        tmp_path / "logs")
    yield launcher
    launcher.stop_all()


@pytest.fixture
def client(launch, site):
    """The client started against the site as it is by default (up, /api/ready answering 200)."""
    return launch()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and report.failed:
        launcher = item.funcargs.get("launch")
        for client in getattr(launcher, "clients", []):
            report.sections.append((f"velto-desktop {client.stderr_path.name}", client.stderr()[-20000:] or "(empty)"))
