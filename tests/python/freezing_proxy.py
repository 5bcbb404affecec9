"""A local TCP proxy in front of a database server that can stop forwarding, as a frozen server or a dropped network
path looks to a client: the connection stays open, and nothing more arrives. It can also wake again, and then
forwards what it held back.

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

    def freeze_after(self, mark, text):
        """Each connection accepted since `mark` freezes once it has forwarded a message of its client holding `text`
        (so the server gets it, and its answer is held back)."""
        self._ask(f"freeze_after {mark} {text}")

    def held(self):
        """How many frozen connections hold bytes their client sent and the server never got."""
        return int(self._ask("held"))

    def thaw(self):
        """Every connection forwards again, first what it held back."""
        self._ask("thaw")

    def ended_ports(self, mark):
        """The proxy's own ports towards the server of the connections accepted since `mark` that have ended: the
        server names those sessions by them."""
        return [int(port) for port in self._ask(f"ended_ports {mark}").split()]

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


class Link:
    """One accepted connection: its two sockets and whether it forwards."""

    def __init__(self, client, server):
        self.client = client
        self.server = server
        self.upstream_port = server.getsockname()[1]
        self.frozen = False
        self.freeze_after = None  # bytes that freeze it once forwarded
        self.ended = False


def serve(upstream, listen_port):
    listener = socket.create_server(("127.0.0.1", listen_port))
    # Guards every flag, and each forwarding step: a freeze that was answered stops all later bytes.
    state = threading.Condition()
    everything = {"frozen": False}
    links = []

    def holding(link):
        return everything["frozen"] or link.frozen

    def pump(link):
        peers = {link.client: link.server, link.server: link.client}
        while True:
            with state:
                state.wait_for(lambda: not holding(link))
            ready = select.select(list(peers), [], [], 0.05)[0]
            with state:
                if holding(link):
                    continue
                for sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        link.ended = True
                        link.client.close()
                        link.server.close()
                        return
                    peers[sock].sendall(data)
                    if sock is link.client and link.freeze_after and link.freeze_after in data:
                        link.frozen = True
                        break

    def accept():
        while True:
            client, _ = listener.accept()
            server = socket.create_connection(upstream)
            link = Link(client, server)
            with state:
                links.append(link)
            threading.Thread(target=pump, args=(link,), daemon=True).start()

    def unsent(link):
        return not link.ended and bool(select.select([link.client], [], [], 0)[0])

    threading.Thread(target=accept, daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        answer = ""
        with state:
            if command == "freeze":
                everything["frozen"] = True
            elif command == "accepted":
                answer = str(len(links))
            elif command == "freeze_since":
                for link in links[int(argument) :]:
                    link.frozen = True
            elif command == "freeze_after":
                mark, _, text = argument.partition(" ")
                for link in links[int(mark) :]:
                    link.freeze_after = text.encode()
            elif command == "held":
                answer = str(sum(1 for link in links if holding(link) and unsent(link)))
            elif command == "thaw":
                everything["frozen"] = False
                for link in links:
                    link.frozen = False
                    link.freeze_after = None
            elif command == "ended_ports":
                answer = " ".join(str(link.upstream_port) for link in links[int(argument) :] if link.ended)
            state.notify_all()
        print(f"ok {answer}".strip(), flush=True)


if __name__ == "__main__":
    serve((sys.argv[1], int(sys.argv[2])), int(sys.argv[3]))
