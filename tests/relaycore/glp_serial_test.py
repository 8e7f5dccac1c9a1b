"""The relay core's serial input end to end under Wine: a Linux pseudo-terminal mapped as a COM
port of the run's prefix carries GLP lines to glp_serial_probe.exe (TGLP with the engine
connection to a fake engine) and its replies back. The test holds the pty's master side.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "net"))
from probe_support import TIMEOUT, Checks, LineChild, line_session  # noqa: E402
from com_port_test import Line  # noqa: E402

PROBE = os.path.join(os.environ["OV_BUILD_DIR"], "tests", "relaycore", "glp_serial_probe.exe")
READ_TAKE_5 = b"Y\\\xc5\xf8\\\\\r\n"  # direct keys in code page 1252: read take 5 on channel 1
READ_TAKE_5_PACKET = "packet readpage takeid=5 repeatedread=0 channel=1"


class Relay(LineChild):
    def __init__(self):
        self.logs = []
        super().__init__([PROBE], label="relay")
        self.expect("ready")

    def passed(self, line):
        if line.startswith("log "):
            self.logs.append(line[4:])

    def ask(self, command, first, last):
        """Sends command and returns the lines that start with first until the line last."""
        self.send(command)
        found = []
        while True:
            line = self.expect("")
            if line is None or line == last:
                return found
            if line.startswith(first):
                found.append(line)


session = line_session(Line, Relay)


@session
def lines_reach_the_engine_and_replies_come_back(checks, line, relay):
    relay.send(f"init {line.number} 0 0")
    checks.equal("Init opens the serial port", relay.expect("init"), "init 1")
    checks.true("the opening is logged", f"RS232 Port {line.number} was successfully opened." in relay.logs)
    line.write(READ_TAKE_5)
    checks.equal("the reply on the serial port", line.read(3), b"*\r\n")
    # Zero bytes behind a line are dropped: they would otherwise spoil the next line.
    line.write(b"Y\\\xc6\xf8\\\\\r\n\0\0")
    checks.equal("a line ending in zero bytes", line.read(3), b"*\r\n")
    line.write(b"Y\\\xc7\xf8\\\\\r\n")
    checks.equal("the line after the zero bytes", line.read(3), b"*\r\n")
    checks.equal("what the engine got", relay.ask("packets", "packet ", "packets end"),
                 [READ_TAKE_5_PACKET, "packet readpage takeid=6 repeatedread=0 channel=1",
                  "packet readpage takeid=7 repeatedread=0 channel=1"])

    # Init -> DeInit -> Init: the port is closed and opened again.
    relay.send("deinit")
    relay.expect("deinit")
    relay.send(f"init {line.number} 0 0")
    checks.equal("Init again", relay.expect("init"), "init 1")
    line.write(READ_TAKE_5)
    checks.equal("served after Init again", line.read(3), b"*\r\n")


@session
def data_timeout_discards_an_unfinished_line(checks, line, relay):
    relay.send(f"init {line.number} 2000 0")
    checks.equal("init", relay.expect("init"), "init 1")
    for silence, joined in ((2000, True), (2001, False)):
        line.write(b"Y\\\xc5")
        checks.true(f"first piece read ({silence})", relay.expect("rx 3") is not None)
        relay.send(f"advance {silence}")
        relay.expect("advanced")
        line.write(b"\xf8\\\\\r\n")
        reply = line.read_until(b"\r\n")
        if joined:
            checks.equal("pieces within the time-out join", reply, b"*\r\n")
        else:
            checks.equal("the rest alone is refused", reply[:2], b"E\\", reply)
    checks.equal("only the joined line reached the engine",
                 relay.ask("packets", "packet ", "packets end"), [READ_TAKE_5_PACKET])
    checks.true("the discarded text is logged",
                "Data timeout exceeded, discarding buffer: Y\\\u00c5" in relay.logs, relay.logs)


@session
def engine_data_requests_go_out_on_the_serial_port(checks, line, relay):
    relay.send(f"init {line.number} 0 0")
    checks.equal("init", relay.expect("init"), "init 1")
    relay.send("xrequest 5 D1")
    relay.expect("xrequest")
    request = b"X\\1\\D1\\Desc\\\\\r\n"
    checks.equal("the X line on the serial port", line.read(len(request)), request)
    line.write(b"R\\1\\Smith\\\\\r\n")
    checks.equal("the R line is acknowledged", line.read(3), b"*\r\n")
    responses = []
    end = time.time() + TIMEOUT
    while not responses and time.time() < end:
        responses = relay.ask("responses", "response ", "responses end")
    checks.equal("the answer reaches the engine", responses,
                 ["response takeid=5 fields{field{value=Smith} field{value=}}"])


def main():
    checks = Checks()
    for case in (lines_reach_the_engine_and_replies_come_back, data_timeout_discards_an_unfinished_line,
                 engine_data_requests_go_out_on_the_serial_port):
        checks.run(case)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
