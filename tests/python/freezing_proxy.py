"""A local TCP proxy in front of a database server that can stop forwarding, as a frozen server or a dropped network
path looks to a client: the connection stays open, and nothing more arrives.

It runs in a process of its own: the client's constructor holds the interpreter lock while it connects."""

import select
import socket
import subprocess
import sys
import threading
import urllib.parse


class FreezingProxy:
    def __init__(self, host, port, listen_port=0):
        self.process = subprocess.Popen(
            [sys.executable, __file__, host, str(port), str(listen_port)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.port = int(self.process.stdout.readline())

    def freeze(self):
        self._ask("freeze")

    def accepted(self):
        """How many connections the proxy has accepted so far."""
        return int(self._ask("accepted"))

    def freeze_since(self, mark):
        """Freezes the connections accepted since `accepted()` gave `mark`, and no later one."""
        self._ask(f"freeze_since {mark}")

    def _ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline()
        assert answer.startswith("ok"), answer
        return answer[2:].strip()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


def through(url, port):
    """`url` with its server replaced by the proxy's loopback port (credentials and database kept)."""
    parts = urllib.parse.urlsplit(url)
    credentials = parts.netloc.rsplit("@", 1)[0] + "@" if "@" in parts.netloc else ""
    return urllib.parse.urlunsplit(parts._replace(netloc=f"{credentials}127.0.0.1:{port}"))


def serve(upstream, listen_port):
    listener = socket.create_server(("127.0.0.1", listen_port))
    frozen = threading.Event()
    connections = []  # each accepted connection's own freeze

    def pump(client, server, own):
        peers = {client: server, server: client}
        while not frozen.is_set() and not own.is_set():
            for sock in select.select(list(peers), [], [], 0.05)[0]:
                data = sock.recv(65536)
                if not data:
                    return
                peers[sock].sendall(data)
        threading.Event().wait()  # holds both sockets open

    def accept():
        while True:
            client, _ = listener.accept()
            server = socket.create_connection(upstream)
            own = threading.Event()
            connections.append(own)
            threading.Thread(target=pump, args=(client, server, own), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        if command == "freeze":
            frozen.set()
            print("ok", flush=True)
        elif command == "accepted":
            print(f"ok {len(connections)}", flush=True)
        elif command == "freeze_since":
            for own in connections[int(argument):]:
                own.set()
            print("ok", flush=True)


if __name__ == "__main__":
    serve((sys.argv[1], int(sys.argv[2])), int(sys.argv[3]))
