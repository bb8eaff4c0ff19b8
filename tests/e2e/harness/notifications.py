"""A recorder of the freedesktop notification service on the test's session bus.

It owns org.freedesktop.Notifications on its own GDBus connection, served by a GLib main loop in a
thread of the test process, and records every call it gets. `answering=False` makes a recorder that
records the calls but never answers them (a service that hangs). `capabilities` is what it says it
supports when asked (by default what a service that reads markup in the body, like dunst, says)."""

import threading
import time

from gi.repository import Gio, GLib

from .waiting import WaitTimeout

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = "org.freedesktop.Notifications"

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/><arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/><arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
    <signal name="ActivationToken"><arg type="u" name="id"/><arg type="s" name="activation_token"/></signal>
  </interface>
</node>
"""

CAPABILITIES = ["actions", "body", "body-markup", "icon-static", "persistence"]


class NotificationRecorder:
    def __init__(self, bus_address, answering=True, capabilities=CAPABILITIES):
        self.bus_address = bus_address
        self.answering = answering
        self.capabilities = list(capabilities)
        self.calls = []            # every method call: {"method", "sender", "args", "time"}
        self._next_id = 1
        self._held = []            # invocations a silent recorder never answers
        self._cond = threading.Condition()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._connection = None
        self._thread = None
        self._error = None

    # -- records -----------------------------------------------------------------------------

    def notifications(self):
        """The Notify calls so far, each a dict of the Notify arguments plus "id" (None when the
        recorder does not answer) and "sender"."""
        with self._cond:
            return [dict(call["args"], id=call.get("id"), sender=call["sender"])
                    for call in self.calls if call["method"] == "Notify"]

    def wait_for_notification(self, predicate=lambda n: True, timeout=10):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for call in self.calls:
                    if call["method"] == "Notify":
                        record = dict(call["args"], id=call.get("id"), sender=call["sender"])
                        if predicate(record):
                            return record
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise WaitTimeout(f"no matching notification within {timeout:g} s; got {self.notifications()}")
                self._cond.wait(remaining)

    def methods(self):
        with self._cond:
            return [call["method"] for call in self.calls]

    # -- signals to the client ---------------------------------------------------------------

    def emit_closed(self, notification_id, reason=2):
        self._emit("NotificationClosed", GLib.Variant("(uu)", (notification_id, reason)))

    def emit_action(self, notification_id, action_key="default"):
        self._emit("ActionInvoked", GLib.Variant("(us)", (notification_id, action_key)))

    def _emit(self, signal, parameters):
        self._connection.emit_signal(None, PATH, INTERFACE, signal, parameters)
        self._connection.flush_sync(None)

    # -- life --------------------------------------------------------------------------------

    def start(self):
        ready = threading.Event()
        self._thread = threading.Thread(target=self._serve, args=(ready,), name="notification-recorder",
                                        daemon=True)
        self._thread.start()
        if not ready.wait(10) or self._error:
            raise RuntimeError(f"the notification recorder did not start: {self._error}")
        return self

    def _serve(self, ready):
        self._context.push_thread_default()
        try:
            flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
                     Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
            self._connection = Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)
            node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
            self._connection.register_object(PATH, node.interfaces[0], self._on_call, None, None)
            reply = self._connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "RequestName",
                                               GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"),
                                               Gio.DBusCallFlags.NONE, 5000, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError(f"{NAME} is already owned on the test bus")
        except Exception as error:  # noqa: BLE001 - reported to start()
            self._error = error
            ready.set()
            return
        ready.set()
        self._loop.run()
        self._context.pop_thread_default()

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        call = {"method": method, "sender": sender, "time": time.monotonic()}
        if method == "Notify":
            keys = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout")
            call["args"] = dict(zip(keys, args))
            call["args"]["actions"] = list(call["args"]["actions"])
        else:
            call["args"] = {"values": list(args)}
        reply = None
        if method == "Notify":
            with self._cond:
                call["id"] = self._next_id if self.answering else None
                self._next_id += 1
            reply = GLib.Variant("(u)", (call["id"],)) if self.answering else None
        elif method == "GetCapabilities":
            reply = GLib.Variant("(as)", (self.capabilities,))
        elif method == "GetServerInformation":
            reply = GLib.Variant("(ssss)", ("velto-e2e-recorder", "velto tests", "1.0", "1.2"))
        elif method == "CloseNotification":
            reply = GLib.Variant("()", ())
        with self._cond:
            self.calls.append(call)
            self._cond.notify_all()
        if not self.answering:
            self._held.append(invocation)
            return
        invocation.return_value(reply)
        if method == "CloseNotification":
            connection.emit_signal(sender, PATH, INTERFACE, "NotificationClosed",
                                   GLib.Variant("(uu)", (args[0], 3)))

    def stop(self):
        if self._thread is None:
            return
        if self._connection is not None:
            try:
                self._connection.close_sync(None)
            except GLib.Error:
                pass
        # An idle source rather than quit(): it works even if the loop has not started running yet.
        source = GLib.idle_source_new()
        source.set_callback(lambda *_: self._loop.quit())
        source.attach(self._context)
        self._thread.join(5)
        self._thread = None
