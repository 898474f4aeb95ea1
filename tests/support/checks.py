"""What the Python test drivers share: a failed check, and a free port for a program that
cannot take port 0 itself."""

import socket


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    # Bound to port 0 and released: the port for a program that takes no port 0 itself.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
