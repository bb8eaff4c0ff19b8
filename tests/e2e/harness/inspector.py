"""WebKitGTK's own remote inspector, for pages that cannot report to the site by themselves (the start
page, a blank page): started with `inspector_env(port)` in the client's environment, it runs code in
the main frame's document as a developer's console would.

The inspector speaks JSON over a WebSocket; this is a minimal client for it (text frames, one
connection, no extensions)."""

import base64
import json
import os
import socket
import struct
import time

from .waiting import wait_until


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def inspector_env(port):
    return {"WEBKIT_INSPECTOR_HTTP_SERVER": f"127.0.0.1:{port}"}


class InspectorError(AssertionError):
    pass


class Inspector:
    """One inspector connection to the client's (only) web view."""

    def __init__(self, port, timeout=15):
        self.port, self.timeout = port, timeout
        self._sock = wait_until(self._connect, timeout, interval=0.2, message=f"the inspector on port {port}")
        self._buffer = b""
        self._ids = iter(range(1, 1 << 30))
        self._target = None
        self._receive_until(lambda m: m.get("method") == "Target.targetCreated")

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def evaluate(self, expression, timeout=None):
        """The value of `expression` in the main frame's document (a promise is awaited); raises
        InspectorError if it threw or rejected."""
        result = self._call("Runtime.evaluate", {"expression": expression, "returnByValue": False}, timeout)
        value = result["result"]
        if not result.get("wasThrown") and value.get("objectId"):
            if value.get("subtype") == "promise" or value.get("className") == "Promise":
                result = self._call("Runtime.awaitPromise", {"promiseObjectId": value["objectId"],
                                                             "returnByValue": True}, timeout)
            else:
                result = self._call("Runtime.callFunctionOn", {"objectId": value["objectId"], "returnByValue": True,
                                                               "functionDeclaration": "function () { return this; }"},
                                    timeout)
        if result.get("wasThrown"):
            raise InspectorError(f"{expression!r} threw: {result['result'].get('description')}")
        return result["result"].get("value")

    def _call(self, method, params, timeout):
        inner_id = next(self._ids)
        command = {"id": inner_id, "method": method, "params": params}
        self._send({"id": next(self._ids), "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self._target, "message": json.dumps(command)}})

        def answered(message):
            if message.get("method") != "Target.dispatchMessageFromTarget":
                return False
            return json.loads(message["params"]["message"]).get("id") == inner_id
        message = self._receive_until(answered, timeout or self.timeout)
        reply = json.loads(message["params"]["message"])
        if "error" in reply:
            raise InspectorError(f"the inspector refused {method} {params}: {reply['error']}")
        return reply["result"]

    # -- the WebSocket ---------------------------------------------------------------------------

    def _connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET /socket/1/1/WebPage HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(1)
            if not chunk:
                sock.close()
                return None
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            sock.close()
            return None
        return sock

    def _send(self, value):
        data = json.dumps(value).encode()
        size = len(data)
        if size < 126:
            head = bytes([0x81, 0x80 | size])
        elif size < 1 << 16:
            head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", size)
        else:
            head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", size)
        mask = os.urandom(4)
        self._sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, count, deadline):
        while len(self._buffer) < count:
            self._sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                raise InspectorError("the inspector did not answer in time") from None
            if not chunk:
                raise InspectorError("the inspector closed the connection")
            self._buffer += chunk
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def _receive(self, deadline):
        message = b""
        while True:
            first, second = self._read(2, deadline)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._read(2, deadline))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._read(8, deadline))[0]
            mask = self._read(4, deadline) if second & 0x80 else None
            payload = self._read(size, deadline)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 8:
                raise InspectorError("the inspector closed the connection")
            if opcode in (9, 10):
                continue
            message += payload
            if first & 0x80:
                return json.loads(message)

    def _receive_until(self, predicate, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            message = self._receive(deadline)
            if message.get("method") == "Target.targetCreated":
                # A navigation may move the page to a new web process, which is a new target.
                self._target = message["params"]["targetInfo"]["targetId"]
            if predicate(message):
                return message
