"""The README's lines for trying the relay, taken from the README and run as a person does:
scripts/run-glprelay, then the rest pasted at once. The relay's update link reaches the engine
simulator first and its engine link only after the README's wait has looked at the simulator's
output again: the wait must hold the GLP line back until the engine link is up, and the line is
answered as the README says."""
import ctypes
import os
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import BUILD, TIMEOUT, Checks, free_port, relay_data, write_settings  # noqa: E402

SOURCE = os.environ["OV_SOURCE_DIR"]
RUN_DIR = os.environ["WINE_RUN_DIR"]
# Other tests run on this tree at the same time: the script must not build it.
ENV = dict(os.environ, GLPRELAY_NO_BUILD="1")


def readme_try_it():
    """From the README's "Running the relay": the line that starts the relay, the lines pasted
    after it, and the answer the last one promises ("# prints A and B")."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        section = f.read().split("\n## Running the relay\n", 1)[1].split("\n## ", 1)[0]
    block = next(b for b in re.findall(r"(?:^    .*\n)+", section, re.M) if "/dev/tcp/" in b)
    lines = [line[4:] for line in block.splitlines()]
    promise = re.search(r"# prints (.*)$", lines[-1]).group(1)
    return lines[0], lines[1:], "".join(answer + "\r\n" for answer in promise.split(" and "))


def person_folder():
    """A folder laid out as the checkout the README's lines run in, whose build and Wine run are
    this test's."""
    folder = os.path.join(RUN_DIR, "checkout")
    os.makedirs(os.path.join(folder, "build"), exist_ok=True)
    for name, target in (("scripts", os.path.join(SOURCE, "scripts")),
                         ("tools", os.path.join(SOURCE, "tools")),
                         ("build/win64", BUILD), ("wine-run", RUN_DIR)):
        os.symlink(target, os.path.join(folder, name))
    return folder


def frame_complete(data):
    """The first framed packet of data (its XML), or None while it has not all come."""
    if len(data) < 12:
        return None
    size, xml_size, _ = struct.unpack_from("<iii", data)
    return data[12:12 + xml_size] if len(data) >= 4 + size else None


def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def pipe(source, target):
    def copy(a, b):
        try:
            while data := a.recv(65536):
                b.sendall(data)
            b.shutdown(socket.SHUT_WR)
        except OSError:
            pass
    for a, b in ((source, target), (target, source)):
        threading.Thread(target=copy, args=(a, b), daemon=True).start()


class LinkGate:
    """The relay's engine port, in front of the engine simulator. It keeps the relay's update
    link (the link that sends "glpx register") and refuses the engine link, then passes the
    update link on to the simulator, and later lets the engine link through as well."""

    def __init__(self):
        self.listener = self.listen(0)
        self.port = self.listener.getsockname()[1]
        self.update_link = None
        self.update_bytes = b""
        self.links = []

    @staticmethod
    def listen(port):
        listener = socket.socket()
        # The port is taken again while the kept update link still uses it.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen()
        return listener

    def hold_update_link(self, timeout):
        """Takes the relay's links until the update link has registered; then the port refuses
        and every other link is reset, so the engine link is down and stays down."""
        pending = {}
        end = time.time() + timeout
        while self.update_link is None and time.time() < end:
            readable, _, _ = select.select([self.listener, *pending], [], [], 0.1)
            for sock in readable:
                if sock is self.listener:
                    pending[self.listener.accept()[0]] = b""
                    continue
                data = sock.recv(65536)
                if not data:
                    del pending[sock]
                    sock.close()
                    continue
                pending[sock] += data
                xml = frame_complete(pending[sock])
                if xml is not None and b'type="glpx"' in xml and b'subtype="register"' in xml:
                    self.update_link = sock
                    self.update_bytes = pending.pop(sock)
        self.listener.close()
        for sock in pending:
            reset(sock)
        return self.update_link is not None

    def pass_on(self, link, engine_port, taken=b""):
        """Joins one of the relay's links to the simulator, after the bytes already taken."""
        engine = socket.create_connection(("127.0.0.1", engine_port), timeout=TIMEOUT)
        engine.settimeout(None)
        engine.sendall(taken)
        self.links += [link, engine]
        pipe(link, engine)

    def pass_update_link(self, engine_port):
        self.pass_on(self.update_link, engine_port, self.update_bytes)

    def let_engine_link_in(self, engine_port):
        listener = self.listen(self.port)

        def take():
            with listener:
                self.pass_on(listener.accept()[0], engine_port)
        threading.Thread(target=take, daemon=True).start()

    def close(self):
        for sock in self.links + ([self.update_link] if self.update_link else []):
            sock.close()


class FileOpens:
    """Counts the opens of one file (inotify): a wait that polls the file opens it each time it
    looks."""
    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + path)

    def take(self, timeout=0):
        """The opens since the last call, waiting up to timeout for one when there were none."""
        select.select([self.fd], [], [], timeout)
        count = 0
        while True:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                return count
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                count += bool(mask & self.IN_OPEN)
                offset += 16 + length

    def close(self):
        os.close(self.fd)


class Output:
    """The lines a program writes to a file, read as they come."""

    def __init__(self, path):
        self.file = open(path, "rb")
        self.text = ""

    def lines(self):
        self.text += self.file.read().decode("utf-8", "replace").replace("\r", "")
        return self.text.split("\n")

    def wait_for(self, prefix, running):
        """True once a line starts with prefix; False when running() turns false or in time."""
        end = time.time() + TIMEOUT
        while time.time() < end:
            if any(line.startswith(prefix) for line in self.lines()):
                return True
            if not running():
                return False
            time.sleep(0.05)
        return False


def update_link_first(checks):
    start, pasted, promised = readme_try_it()
    checks.equal("the README starts the relay first", start, "scripts/run-glprelay")
    if len(pasted) != 3:
        checks.true("the README pastes three lines after it", False, pasted)
        return
    simulator_line = pasted[0]
    output_name = re.search(r">\s*(\S+)\s*&$", simulator_line)
    checks.true("the simulator's output goes to a file", output_name, simulator_line)
    if not output_name:
        return

    gate = LinkGate()
    tcp_port, engine_port = free_port(), free_port()
    write_settings(relay_data(RUN_DIR), tcp_port, gate.port)
    # The README's ports are the relay's defaults; here the relay's settings name free ones.
    script, count = re.subn(r"\b8001\b", str(engine_port), "\n".join(pasted))
    script, sends = re.subn(r"/dev/tcp/127\.0\.0\.1/9090\b", f"/dev/tcp/127.0.0.1/{tcp_port}",
                            script)
    checks.equal("the simulator's port and the relay's port are in the lines", (count, sends),
                 (1, 1), pasted)
    folder = person_folder()
    output = os.path.join(folder, output_name.group(1))
    opens = block = None
    try:
        started = subprocess.run(["bash", "-c", start], cwd=folder, env=ENV, capture_output=True,
                                 stdin=subprocess.DEVNULL, timeout=300)
        print(started.stdout.decode(errors="replace") + started.stderr.decode(errors="replace"))
        if not checks.equal("the relay starts", started.returncode, 0):
            return
        if not checks.true("the relay's update link registers", gate.hold_update_link(TIMEOUT)):
            return

        open(output, "wb").close()
        simulator = Output(output)
        opens = FileOpens(output)
        with open(os.path.join(RUN_DIR, "pasted.out"), "wb") as out, \
                open(os.path.join(RUN_DIR, "pasted.err"), "wb") as err:
            block = subprocess.Popen(["bash", "-c", script], cwd=folder, env=ENV, stdout=out,
                                     stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)

        def running():
            return block.poll() is None
        if not checks.true("the simulator listens", simulator.wait_for("listening on", running),
                           simulator.text):
            return
        gate.pass_update_link(engine_port)
        if simulator.wait_for("glpx register", running):
            # An open of the output from now on is a look of the wait that sees the update link's
            # lines; a second one shows that the wait went on after such a look. Only then may the
            # engine link come: a wait that ended at the update link has its line answered first.
            opens.take()
            looks = 0
            while running() and looks < 2:
                looks += opens.take(0.2)
            if running():
                gate.let_engine_link_in(engine_port)
        try:
            block.wait(timeout=TIMEOUT + 30)
        except subprocess.TimeoutExpired:
            checks.true("the pasted lines end", False)
        with open(os.path.join(RUN_DIR, "pasted.out"), "rb") as f:
            answer = f.read().decode("utf-8", "replace")
        lines = simulator.lines()
        print("the pasted lines printed:", repr(answer))
        print("the simulator printed:", *lines, sep="\n  ")
        checks.equal("the GLP line is answered as the README says", answer, promised,
                     f"simulator said: {simulator.text!r}")
        engine_link = next((line.split()[-1] for line in lines if line.startswith("engine link ")),
                           None)
        checks.true("the engine link came after the update link registered",
                    engine_link and "glpx register" in lines and
                    lines.index("glpx register") < lines.index("connected " + engine_link),
                    simulator.text)
    finally:
        stopped = subprocess.run(["bash", "-c", "scripts/run-glprelay -STOP"], cwd=folder, env=ENV,
                                 capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        checks.equal("scripts/run-glprelay -STOP stops the relay", stopped.returncode, 0)
        if block:
            try:
                os.killpg(block.pid, signal.SIGTERM)  # the simulator the pasted lines started
            except ProcessLookupError:
                pass
        if opens:
            opens.close()
        gate.close()


def main():
    checks = Checks()
    checks.run(update_link_first)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
