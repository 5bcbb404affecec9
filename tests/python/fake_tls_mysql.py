"""A MySQL server of the least kind, for the TLS tests: it offers TLS with the given certificate, takes any login and
answers every command with OK. It prints its port, then serves until it is killed."""

import os
import socket
import ssl
import struct
import sys
import threading

# Protocol 4.1 with TLS and the authentication plugin name in the greeting.
CAPABILITIES = 0x1 | 0x8 | 0x200 | 0x800 | 0x2000 | 0x8000 | 0x80000
TLS_REQUEST_LENGTH = 32
COM_QUIT = 0x01


def send(sock, sequence, payload):
    sock.sendall(struct.pack("<I", len(payload))[:3] + bytes([sequence & 0xFF]) + payload)


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def receive(sock):
    header = receive_exactly(sock, 4)
    return header[3], receive_exactly(sock, int.from_bytes(header[:3], "little"))


def send_ok(sock, sequence):
    send(sock, sequence, b"\x00\x00\x00\x02\x00\x00\x00")


def greeting():
    scramble = os.urandom(20).replace(b"\x00", b"a")
    return (
        b"\x0a8.0.0-fake\x00"
        + struct.pack("<I", 1)
        + scramble[:8]
        + b"\x00"
        + struct.pack("<H", CAPABILITIES & 0xFFFF)
        + b"\x21"
        + struct.pack("<H", 2)
        + struct.pack("<H", CAPABILITIES >> 16)
        + bytes([len(scramble) + 1])
        + b"\x00" * 10
        + scramble[8:]
        + b"\x00mysql_native_password\x00"
    )


def serve_one(sock, context):
    try:
        send(sock, 0, greeting())
        sequence, body = receive(sock)
        if len(body) == TLS_REQUEST_LENGTH:
            sock = context.wrap_socket(sock, server_side=True)
            sequence, body = receive(sock)
        send_ok(sock, sequence + 1)  # any login
        sequence, body = receive(sock)
        while body[:1] != bytes([COM_QUIT]):
            send_ok(sock, sequence + 1)
            sequence, body = receive(sock)
    except (EOFError, OSError):
        pass
    finally:
        sock.close()


def main(certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve_one, args=(sock, context), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
