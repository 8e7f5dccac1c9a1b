"""TComPort under Wine against a Linux pseudo-terminal mapped as a COM port of the run's prefix.

The test plays the far end of the line on the pty's master side and drives com_port_probe.exe
through its standard input. A pty has no modem lines, so the port must do without them.
"""
import os
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import TIMEOUT, Checks, LineChild, PtyComPort, line_session  # noqa: E402

PROBE = os.path.join(os.environ["OV_BUILD_DIR"], "tests", "net", "com_port_probe.exe")


def prefix():
    path = os.path.join(os.environ["WINE_RUN_DIR"], "prefix")
    if not os.path.isdir(os.path.join(path, "dosdevices")):
        subprocess.run([os.environ["WINE_RUN"], "cmd", "/c", "exit"], capture_output=True, timeout=300)
    return path


class Line(PtyComPort):
    """The COM port comN of the run's prefix on a pty."""

    def __init__(self):
        super().__init__(prefix())


class Probe(LineChild):
    def __init__(self):
        super().__init__([PROBE], encoding="latin-1", label="probe")
        self.expect("ready")

    def received(self, count, timeout=TIMEOUT):
        """The bytes of the rx lines until count bytes have come, with the threads they ran on."""
        data, threads = "", set()
        end = time.time() + timeout
        while len(data) < count and time.time() < end:
            line = self.expect("rx ", max(0.1, end - time.time()))
            if line is None:
                break
            _, _, text, thread = line.split(" ", 3)
            data += text
            threads.add(thread)
        return data, threads

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


session = line_session(Line, Probe)


# (baud, data bits, parity, stop bits as ordinals) -> rate, termios speed. A Linux pty forces
# CS8 and clears PARENB whatever is asked, so data bits and parity enable cannot be seen on it;
# the parity kind still shows in PARODD and CMSPAR.
SETTINGS = [
    ((9, 2, 2, 2), 19200, termios.B19200),    # br19200, dbSeven, prEven, sbTwoStopBits
    ((13, 3, 0, 0), 115200, termios.B115200),  # br115200, dbEight, prNone, sbOneStopBit
    ((7, 3, 1, 0), 9600, termios.B9600),      # br9600, dbEight, prOdd, sbOneStopBit
    ((5, 1, 3, 2), 2400, termios.B2400),      # br2400, dbSix, prMark, sbTwoStopBits
    ((1, 3, 4, 0), 110, termios.B110),        # br110, dbEight, prSpace, sbOneStopBit
]
CMSPAR = 0o10000000000
# parity ordinal -> (PARODD, CMSPAR)
PARITY_BITS = {0: (False, False), 1: (True, False), 2: (False, False), 3: (True, True), 4: (False, True)}


@session
def settings_reach_the_device(checks, line, probe):
    for (baud, data, parity, stop), rate, speed in SETTINGS:
        probe.send(f"open {line.number} none all {baud} {data} {parity} {stop}")
        checks.equal(f"open {rate}", probe.expect("open"), "open 1")
        state = probe.expect("state") or ""
        checks.true(f"rate and stop bits reported back {rate}",
                    state.startswith(f"state baud={rate} ") and state.endswith(f" stopbits={stop}"), state)
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(line.slave)
        checks.equal(f"pty speed {rate}", (ispeed, ospeed), (speed, speed))
        checks.equal(f"pty parity kind {rate}", (bool(cflag & termios.PARODD), bool(cflag & CMSPAR)),
                     PARITY_BITS[parity])
        checks.equal(f"pty stop bits {rate}", bool(cflag & termios.CSTOPB), stop == 2)
        probe.send("close")
        checks.equal(f"closed {rate}", probe.expect("closed"), "closed")
        # What the pty cannot take is recorded for the caller to log, and nothing else.
        refused = [s for s in probe.seen if s.startswith("refused")]
        checks.equal(f"refusals recorded {rate}", refused,
                     ["refused 7 -1"] if data != 3 or parity != 0 else [])
        probe.seen.clear()


@session
def data_flows_both_ways(checks, line, probe):
    probe.send(f"open {line.number} thread all 7 3 0 0")
    checks.equal("open", probe.expect("open"), "open 1")
    line.write(b"G\\1\\\r\n")
    data, threads = probe.received(6)
    checks.equal("bytes reach OnRxChar and Read", data, "G\\x5c1\\x5c\\x0d\\x0a")
    checks.equal("handlers run on the main thread", threads, {"main"})
    probe.send("write *\\")
    checks.equal("WriteStr count", probe.expect("wrote"), "wrote 2")
    checks.equal("WriteStr reaches the line", line.read(2), b"*\\")
    probe.send("throw 1")
    probe.expect("armed")
    line.write(b"abc")
    checks.equal("bytes before the throwing handler", probe.received(3)[0], "abc")
    line.write(b"def")
    checks.equal("bytes after a handler threw", probe.received(3)[0], "def")
    probe.send("status")
    checks.equal("status", probe.expect("status"), "status connected=1 threaderror=0 received=12")
    probe.send("signals")
    checks.true("a pty has no modem lines", probe.expect("error 11") is not None)


@session
def other_sync_methods(checks, line, probe):
    for sync, thread in (("window", "main"), ("none", "other")):
        probe.send(f"open {line.number} {sync} all 7 3 0 0")
        checks.equal(f"open {sync}", probe.expect("open"), "open 1")
        probe.send("pump 200")
        probe.expect("pumped")
        line.write(b"0123456789")
        data, threads = probe.received(10)
        checks.equal(f"bytes with {sync}", data, "0123456789")
        checks.equal(f"handler thread with {sync}", threads, {thread})
        probe.send("close")
        checks.equal(f"closed {sync}", probe.expect("closed"), "closed")


@session
def close_while_a_delivery_waits(checks, line, probe):
    probe.send(f"open {line.number} thread all 7 3 0 0")
    checks.equal("open", probe.expect("open"), "open 1")
    probe.send("busyclose 1500")
    checks.equal("main thread busy", probe.expect("busy"), "busy")
    line.write(b"late")  # the event thread now waits for the main thread
    checks.equal("Close returns", probe.expect("closed"), "closed")
    probe.send("status")
    checks.true("closed port", probe.expect("status").startswith("status connected=0"))


@session
def wait_for_event_without_thread(checks, line, probe):
    probe.send(f"open {line.number} thread none 7 3 0 0")
    checks.equal("open", probe.expect("open"), "open 1")
    probe.send("waitevent 300")
    checks.equal("time-out gives no events", probe.expect("events"), "events none")
    probe.send("waitevent 30000")
    time.sleep(0.5)
    line.write(b"x")
    checks.equal("received data wakes the wait", probe.expect("events"), "events rx")
    probe.send("close")
    probe.expect("closed")
    probe.send(f"open {line.number} thread all 7 3 0 0")
    probe.expect("open")
    probe.send("waitevent 100")
    checks.equal("no WaitForEvent beside the event thread", probe.expect("error"), "error 20 -1")


@session
def far_end_hangs_up(checks, line, probe):
    probe.send(f"open {line.number} thread all 7 3 0 0")
    checks.equal("open", probe.expect("open"), "open 1")
    line.write(b"hi")
    checks.equal("bytes before the hang-up", probe.received(2)[0], "hi")
    line.hang_up()
    probe.send("pump 1000")
    probe.expect("pumped")
    before = probe.cpu_seconds()
    probe.send("pump 4000")
    probe.expect("pumped")
    used = probe.cpu_seconds() - before
    print(f"  CPU over 4 s after the hang-up: {used:.2f} s")
    checks.true("no busy loop after the hang-up", used < 1.5, used)
    # The waits now fail: the thread backs off, gives up within seconds and says why.
    status = ""
    for _ in range(30):
        probe.send("status")
        status = probe.expect("status") or ""
        if "threaderror=0" not in status:
            break
        time.sleep(0.5)
    checks.true("the event thread ends and reports", "threaderror=0" not in status, status)
    checks.true("the port stays open until closed", status.startswith("status connected=1"), status)
    probe.send("close")
    checks.equal("Close after the hang-up", probe.expect("closed"), "closed")
    probe.send("status")
    checks.true("closed afterwards", probe.expect("status").startswith("status connected=0"))


class Drain:
    """Reads the master side away while it runs, so writes to the port can go on."""

    def __init__(self, line):
        self.line, self.count, self.running = line, 0, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            self.count += len(self.line.read(1 << 20, timeout=0.2))

    def stop(self):
        self.running = False
        self.thread.join()
        return self.count


@session
def failures_and_changes_while_open(checks, line, probe):
    probe.send(f"failopen {line.number}")
    checks.equal("a failure after the device opened raises and leaves it closed",
                 probe.expect("failopen"), "failopen error 19 connected=0")
    probe.send(f"open {line.number} thread all 7 3 0 0")
    checks.equal("the device was released", probe.expect("open"), "open 1")
    probe.send("sync none")
    checks.equal("SyncMethod fixed while open", probe.expect("error"), "error 14 -1")
    probe.send("baud 13")
    probe.expect("baud set")
    checks.equal("a new rate reaches the open device", termios.tcgetattr(line.slave)[5], termios.B115200)
    probe.send("custom 31250")
    probe.expect("custom set")
    state = probe.expect("state") or ""
    refused = [s for s in probe.seen if s.startswith("refused 7 ")]
    checks.true("a custom rate reaches the driver or its refusal is recorded",
                state.startswith("state baud=31250 ") or refused, (state, refused))

    probe.send("writetimeout 300")
    probe.expect("timeouts")
    probe.send("bigwrite 3000000")  # nobody reads: the pty fills and the write times out
    wrote = probe.expect("wrote") or "wrote -1"
    count = int(wrote.split()[1])
    checks.true("a short write is reported", 0 < count < 3000000, wrote)
    drain = Drain(line)
    probe.send("writerclose 500")
    stopped = probe.expect("writer stopped") or ""
    drained = drain.stop()
    checks.true("writes from another thread end with their error when the port closes",
                stopped.startswith("writer stopped error 2 ") and "hung" not in stopped, stopped)
    checks.true("the writes came through before", drained >= count, (drained, count))
    probe.send("status")
    checks.true("closed by the main thread", probe.expect("status").startswith("status connected=0"))

    probe.send(f"open {line.number} thread all 7 3 0 0")
    checks.equal("open again", probe.expect("open"), "open 1")
    probe.send("setport 251")
    probe.expect("port set")
    probe.send("status")
    checks.true("a new port number without device leaves the port closed",
                probe.expect("status").startswith("status connected=0"))


@session
def close_from_a_handler(checks, line, probe):
    for sync in ("thread", "none", "window"):
        probe.send(f"open {line.number} {sync} all 7 3 0 0")
        checks.equal(f"open {sync}", probe.expect("open"), "open 1")
        probe.send("closeonrx")
        probe.expect("armed")
        line.write(b"bye")
        checks.true(f"Close inside the handler returns ({sync})", probe.expect("closed in handler") is not None)
        probe.send("status")
        checks.true(f"closed ({sync})", probe.expect("status").startswith("status connected=0"))
        probe.send(f"open {line.number} {sync} all 7 3 0 0")
        checks.equal(f"open again {sync}", probe.expect("open"), "open 1")
        line.write(b"again")
        checks.equal(f"events after reopening ({sync})", probe.received(5)[0], "again")
        probe.send("close")
        checks.equal(f"closed again {sync}", probe.expect("closed"), "closed")


def no_device(checks):
    probe = Probe()
    try:
        probe.send("open 251 thread all 7 3 0 0")
        checks.equal("no device: Open is False", probe.expect("open"), "open 0")
        probe.send("status")
        checks.true("no device: not connected", probe.expect("status").startswith("status connected=0"))
    finally:
        probe.quit(checks)


def main():
    checks = Checks()
    for case in (settings_reach_the_device, data_flows_both_ways, other_sync_methods,
                 close_while_a_delivery_waits, wait_for_event_without_thread, far_end_hangs_up,
                 failures_and_changes_while_open, close_from_a_handler, no_device):
        checks.run(case)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
