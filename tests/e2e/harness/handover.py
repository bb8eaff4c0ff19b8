"""A peer of the running instance's hand-over socket, written apart from the client: what a second
launch sends (magic "ASH" and version 1, the size of the rest, then the arguments, the working folder
and an optional activation token, every length 32-bit little-endian) and anything else a test wants
to put on the socket."""

import socket
import struct
import time

SOCKET_NAME = "app.velto.desktop.sock"
LOCK_NAME = "app.velto.desktop.lock"
CONFIRMATION = b"\x06"
MAX_BYTES = 256 * 1024      # the largest hand-over the instance reads


def _text(value: bytes) -> bytes:
    return struct.pack("<I", len(value)) + value


def encode(args, cwd="/", token=None) -> bytes:
    """A well-formed hand-over message for `args` (the launch's whole argument list, program first)."""
    body = struct.pack("<I", len(args)) + b"".join(_text(a.encode()) for a in args) + _text(cwd.encode())
    body += b"\x00" if token is None else b"\x01" + _text(token.encode())
    return b"ASH\x01" + struct.pack("<I", len(body)) + body


def connect(path, timeout=5.0):
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    peer.settimeout(timeout)
    peer.connect(str(path))
    return peer


def exchange(path, payload: bytes, timeout=5.0):
    """Connects, sends `payload` (as much as the instance takes) and reads until the instance closes
    the connection or `timeout` passes. Returns (bytes sent, bytes received, seconds until the end)."""
    start = time.monotonic()
    peer = connect(path, timeout)
    sent = 0
    try:
        while sent < len(payload):
            sent += peer.send(payload[sent:sent + 65536])
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    received = b""
    try:
        peer.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    try:
        while chunk := peer.recv(4096):
            received += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    peer.close()
    return sent, received, time.monotonic() - start
