"""Shared pieces of the relay's process tests: the engine simulator and the monitoring service as
child processes under Wine, framed XML packets, and GLP clients over TCP."""
import os
import queue
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import TIMEOUT, Checks, LineChild, free_port  # noqa: E402,F401

BUILD = os.environ["OV_BUILD_DIR"]
ENGINE = os.path.join(BUILD, "tools", "engine_simulator.exe")
MONITOR = os.path.join(BUILD, "tests", "relayapp", "monitor_service_peer.exe")
DRIVER = os.path.join(BUILD, "tests", "relayapp", "relay_window_driver.exe")
RELAY = os.path.join(BUILD, "relayapp", "glprelay.exe")
NO_COM_PORT = 250  # no device: the relay runs on TCP alone


def relay_data(run_dir):
    """The built relay's data folder (settings.ini, logs) in the prefix of the Wine run run_dir."""
    return os.path.join(run_dir, "prefix", "drive_c", "ProgramData", "Kestrane", "Tamsolin",
                        "relayapp")


def write_settings(data, tcp_port, engine_port, com_port=NO_COM_PORT, extra=""):
    """The relay's settings.ini in its data folder: GLP senders on TCP port tcp_port, the engine
    at 127.0.0.1:engine_port."""
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.ini"), "w", newline="\r\n") as f:
        f.write('<?xml version="1.0"?>\n<glp>\n'
                f"  <port>{com_port}</port>\n  <tcpport>{tcp_port}</tcpport>\n"
                f"  <tshost>127.0.0.1</tshost>\n  <tsport>{engine_port}</tsport>\n{extra}</glp>\n")


def wine_env(run_dir=None):
    env = dict(os.environ)
    if run_dir:
        env["WINE_RUN_DIR"] = run_dir
    return env


class Child(LineChild):
    """A program under Wine whose output lines are collected as they come; its standard input
    takes commands."""

    def drain(self):
        """Every line that has come so far, kept in seen as well."""
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return self.seen
            if line is not None:
                self.seen.append(line)

    def end(self, timeout=TIMEOUT):
        try:
            self.send("quit")
        except OSError:
            pass
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


class Engine(Child):
    def __init__(self, *options, port=0, env=None):
        super().__init__([ENGINE, str(port), *options], env)
        line = self.expect("listening on 127.0.0.1:")
        if line is None:
            raise RuntimeError(f"engine simulator did not start: {self.seen}")
        self.port = int(line.rsplit(":", 1)[1])


class Monitor(Child):
    def __init__(self, env=None):
        super().__init__([MONITOR], env)
        line = self.expect("port ")
        if line is None:
            raise RuntimeError(f"monitoring service did not start: {self.seen}")
        self.port = int(line.split()[1])

    def packets(self):
        return [line for line in self.drain() if line.startswith("packet ")]


def frame(xml):
    body = xml.encode("utf-8")
    return struct.pack("<iii", 8 + len(body), len(body), 0) + body


def read_frame(sock):
    def exactly(count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data
    size, xml_size, _ = struct.unpack("<iii", exactly(12))
    return exactly(size - 8)[:xml_size].decode("utf-8")


KEEP_ALIVE = b"noop\\\\\r\n"  # what the relay sends an idle TCP sender


class GlpClient:
    """One GLP sender over TCP; the relay answers each line with one or more CR LF lines."""

    def __init__(self, port, timeout=TIMEOUT):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""

    def ask(self, line, answers=1):
        self.sock.sendall(line)
        return self.read(answers)

    def read(self, answers=1):
        """The next answers lines; the relay's keep-alive lines are skipped."""
        while self.buffer.replace(KEEP_ALIVE, b"").count(b"\r\n") < answers:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        lines = self.buffer.split(b"\r\n")
        taken, rest = [], []
        for i, line in enumerate(lines[:-1]):
            if line + b"\r\n" == KEEP_ALIVE:
                continue
            if len(taken) < answers:
                taken.append(line + b"\r\n")
            else:
                rest = lines[i:]
                break
        else:
            rest = lines[-1:]
        self.buffer = b"\r\n".join(rest)
        return b"".join(taken)

    def close(self):
        self.sock.close()
