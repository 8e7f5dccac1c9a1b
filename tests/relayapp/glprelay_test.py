"""glprelay.exe end to end: the relay as a real process under Wine on its own X display, between
GLP senders on TCP and on a pseudo-terminal COM port and the engine simulator, reporting to a
monitoring service; its three shutdown paths, a second instance, and the mouse on the skinned
scroll bar of its message log.

The relay runs in a Wine prefix of its own: its single-instance mutex, settings file, log files
and window position are per prefix, so nothing else of the test run can meet them."""
import glob
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import (DRIVER, NO_COM_PORT, RELAY, TIMEOUT, Checks, Engine, GlpClient,  # noqa: E402
                           Monitor, free_port, relay_data, wine_env, write_settings)
from probe_support import (PtyComPort, keep_window_evidence, program_log, run_program,  # noqa: E402
                           select_tests, wine_errors_env)
from scroll_bar_checks import check_scroll_bar  # noqa: E402

RUN_DIR = os.environ["WINE_RUN_DIR"] + "-glprelay"
ENV = wine_env(RUN_DIR)
WINE_RUN = os.environ["WINE_RUN"]
PREFIX = os.path.join(RUN_DIR, "prefix")
DATA = relay_data(RUN_DIR)
SETTINGS = os.path.join(DATA, "settings.ini")

V_LINE = b"V\\6\\1\\\\\r\n"                 # resume channel 1
V_DONE = b"*\r\n*V\\1\\\\\r\n"
READ_5 = b"Y\\\xc5\xf8\\\\\r\n"              # direct keys: read take 5 on channel 1
READ_13 = b"Y\\\xc1\xc3\xf8\\\\\r\n"         # read take 13, which the engine refuses below
REFUSED_13 = b"E\\Executed: Take 13 does not exist\\\\\r\n"
NOT_CONNECTED = b"E\\Command received, but not connected, Command is disposed.\\\\\r\n"
STARTED = "*** Started Tamsolin GLP Relay v"
ASK_SHUTDOWN = "Are you sure you want to shutdown the Tamsolin GLP Relay?"
ASK_SECOND = "An instance of the GLP Relay is already running"


def wine(args, timeout=TIMEOUT):
    return subprocess.run([WINE_RUN] + args, env=ENV, capture_output=True, timeout=timeout)


def driver(*args, timeout=TIMEOUT + 30):
    """The driver's exit code and what it printed; a driver that failed, or printed nothing (it
    prints a line for every command), also tells its Wine messages."""
    code, out, err = run_program([WINE_RUN, DRIVER, *args], timeout,
                                 wine_errors_env(WINE_RUN_DIR=RUN_DIR), RUN_DIR, f"driver {args}")
    said = out.decode("latin-1").strip()
    if code != 0 or not said:
        print(f"driver {args}: exit code {code}, output {said[-500:]!r}, "
              f"errors {err.decode('utf-8', 'replace')[-2000:]!r}")
    return code, said


def settings_bytes():
    with open(SETTINGS, "rb") as f:
        return f.read()


def log_lines():
    """The text after the level tag of every line of the relay's log files, oldest file first."""
    lines = []
    for path in sorted(glob.glob(os.path.join(DATA, "logs", "*.log")), key=os.path.getmtime):
        with open(path, "rb") as f:
            for raw in f.read().decode("utf-8", "replace").splitlines():
                lines.append(raw.split("] ", 1)[1] if "] " in raw else raw)
    return lines


def index_of(lines, prefix, start=0):
    for i in range(start, len(lines)):
        if lines[i].startswith(prefix):
            return i
    return -1


def start_relay(args):
    """The relay's process, its Wine messages in the run's glprelay.log."""
    log, env = program_log(RUN_DIR, "glprelay")
    with log:
        return subprocess.Popen([WINE_RUN] + args, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)


class Relay:
    """glprelay.exe with a settings file written for this run."""

    def __init__(self, engine_port, com_port=NO_COM_PORT, monitor=None, extra_settings=""):
        self.tcp_port = free_port()
        write_settings(DATA, self.tcp_port, engine_port, com_port, extra_settings)
        self.log_before = len(log_lines())
        args = [RELAY] + ([f"MONITORPORT:{monitor.port}"] if monitor else [])
        self.process = start_relay(args)
        try:
            rc, said = driver("wait")
            if rc != 0:
                keep_window_evidence(self.process, "glprelay", RUN_DIR, "glprelay.log")
                raise RuntimeError(f"the relay's window did not show up: {said}")
            self.client = self.connect()
        except Exception:
            self.process.kill()
            raise

    def connect(self):
        end = time.time() + TIMEOUT
        while True:
            try:
                return GlpClient(self.tcp_port)
            except OSError:
                if time.time() > end:
                    raise
                time.sleep(0.3)

    def ask(self, line, answers=1):
        return self.client.ask(line, answers)

    def wait_for_answer(self, line, expected, answers=1, timeout=TIMEOUT):
        """Sends line until the relay answers expected (the engine link comes and goes by
        itself); the last answer."""
        end = time.time() + timeout
        while True:
            got = self.ask(line, answers)
            if got == expected or time.time() > end:
                return got
            time.sleep(0.3)

    def new_log_lines(self):
        return log_lines()[self.log_before:]

    def wait_for_log(self, prefix, timeout=TIMEOUT):
        """The new log lines once one starts with prefix (the log is written behind the relay's
        back), or as they are when that takes too long."""
        end = time.time() + timeout
        while True:
            lines = self.new_log_lines()
            if index_of(lines, prefix) >= 0 or time.time() > end:
                return lines
            time.sleep(0.2)

    def wait(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        """Ends the relay whatever its state (clean-up after a failed case)."""
        try:
            self.client.close()
        except OSError:
            pass
        if self.process.poll() is None:
            wine([RELAY, "-STOP"])
            if self.wait() is None:
                self.process.kill()


def relay_case(*engine_options, monitor=False, com=False):
    """Runs case(checks, relay, engine[, monitor][, line]) with a fresh engine and relay."""
    def wrap(case):
        def run(checks):
            engine = Engine(*engine_options, env=ENV)
            service = Monitor(env=ENV) if monitor else None
            line = ComLine() if com else None
            relay = None
            try:
                relay = Relay(engine.port, com_port=line.number if line else NO_COM_PORT,
                              monitor=service)
                extra = [x for x in (service, line) if x is not None]
                case(checks, relay, engine, *extra)
            finally:
                if relay:
                    relay.stop()
                engine.end()
                if service:
                    service.end()
                if line:
                    line.close()
        run.__name__ = case.__name__
        return run
    return wrap


class ComLine(PtyComPort):
    """The COM port comN of the relay's prefix on a pty."""

    def __init__(self):
        super().__init__(PREFIX)


# ---- cases ----------------------------------------------------------------------------------


@relay_case("--refuse=takeid=13")
def relaying_over_tcp(checks, relay, engine):
    checks.equal("a read over TCP is answered *", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
    checks.equal("V line", relay.ask(V_LINE, 2), V_DONE)
    checks.equal("a refused read gets the engine's error line", relay.ask(READ_13), REFUSED_13)
    second = relay.connect()
    checks.equal("a second sender at the same time", second.ask(READ_5), b"*\r\n")
    second.close()
    seen = engine.drain()
    checks.true("the engine got the packets",
                "glp reschan channel=0 -> reply 1 reschan done" in seen and
                "glp readpage takeid=13 repeatedread=0 channel=1 -> reply 0 Take 13 does not exist"
                in seen, seen)
    logged = relay.wait_for_log("Executed: Take 13 does not exist")
    checks.true("the log has the engine's refusal", "Executed: Take 13 does not exist" in logged, logged)

    engine.send("stop")
    engine.expect("stopped")
    checks.equal("engine gone: not connected", relay.wait_for_answer(READ_5, NOT_CONNECTED),
                 NOT_CONNECTED)
    engine.send("start")
    engine.expect("listening on")
    checks.equal("engine back: answered again", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
    checks.true("the relay reconnected",
                len([s for s in engine.drain() if s.startswith("connected")]) >= 2, engine.seen)

    checks.equal("shown at start", driver("visible"), (0, "visible=1"))
    checks.equal("close sent", driver("close"), (0, "closed"))
    deadline = time.time() + TIMEOUT
    while time.time() < deadline and driver("visible")[1] != "visible=0":
        time.sleep(0.3)
    checks.equal("closing hides it", driver("visible"), (0, "visible=0"))
    checks.equal("still relaying with the window closed", relay.ask(READ_5), b"*\r\n")

    before = len(log_lines())
    second = start_relay([RELAY])
    if not checks.equal("a second instance asks", driver("answer", ASK_SECOND, "no"), (0, "answered")):
        keep_window_evidence(second, "the second glprelay", RUN_DIR, "glprelay.log")
    try:
        checks.equal("No ends it with 0", second.wait(timeout=TIMEOUT), 0)
    except subprocess.TimeoutExpired:
        second.kill()
        checks.true("No ends it", False)
    added = log_lines()[before:]
    checks.equal("and it wrote no log line", [s for s in added if s.startswith(STARTED)], [])
    checks.equal("the first goes on", relay.ask(READ_5), b"*\r\n")


def no_engine(checks):
    relay = Relay(free_port())  # nothing listens there
    try:
        checks.equal("without an engine the line is refused", relay.ask(V_LINE), NOT_CONNECTED)
        logged = relay.wait_for_log("Command received, but not connected")
        checks.true("and logged", index_of(logged, "Command received, but not connected") >= 0, logged)
    finally:
        relay.stop()


def bad_settings_are_logged(checks):
    """What loading the settings found wrong reaches the program's log; the file stays as it is."""
    relay = Relay(free_port(), extra_settings="  <forwardport>70000</forwardport>\n")
    try:
        written = settings_bytes()
        out_of_range = 'Setting "forwardport" out of range (70000), using 9090.'
        checks.true("an out-of-range value is named with the default used",
                    out_of_range in relay.wait_for_log(out_of_range), relay.new_log_lines())
    finally:
        relay.stop()
    checks.equal("the file with the bad value is untouched", settings_bytes(), written)

    # A file whose root is not glp: every default applies, so no port of this run to talk to.
    damaged = b'<?xml version="1.0"?>\r\n<settings><tcpport>0</tcpport></settings>\r\n'
    with open(SETTINGS, "wb") as f:
        f.write(damaged)
    before = len(log_lines())
    process = start_relay([RELAY])
    try:
        if not checks.equal("started on the damaged file", driver("wait")[0], 0):
            keep_window_evidence(process, "glprelay on the damaged file", RUN_DIR, "glprelay.log")
        reason = 'Using the default settings: its root element is "settings", not "glp" ('
        named = []
        end = time.time() + TIMEOUT
        while not named and time.time() < end:
            named = [s for s in log_lines()[before:]
                     if s.startswith(reason) and s.endswith("\\relayapp\\settings.ini)")]
            time.sleep(0.2)
        checks.true("the damaged file is named with the reason", named, log_lines()[before:])
    finally:
        wine([RELAY, "-STOP"])
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
    checks.equal("the damaged file is untouched", settings_bytes(), damaged)


@relay_case("--delay=10")
def stop_under_load(checks, relay, engine):
    """-STOP while eight senders keep lines coming: a line is either answered or never reached the
    engine; the line in flight ends and is answered before the engine link goes."""
    checks.equal("relaying", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
    answered, wrong, lock, busy = set(), [], threading.Lock(), threading.Event()

    def sender(number):
        client = relay.connect()
        try:
            for n in range(1, 100000):
                ident = number * 100000 + n
                client.sock.sendall(b"X\\CUE\\%d\\\\\r\n" % ident)
                got = client.read(1)
                if got != b"*\r\n":
                    if got:
                        wrong.append(got)
                    return
                with lock:
                    answered.add(ident)
                    if len(answered) >= 200:
                        busy.set()
        except OSError:
            return
        finally:
            client.close()

    threads = [threading.Thread(target=sender, args=(k,), daemon=True) for k in range(1, 9)]
    for t in threads:
        t.start()
    checks.true("lines are flowing", busy.wait(TIMEOUT))
    checks.equal("glprelay -STOP", wine([RELAY, "-STOP"]).returncode, 0)
    checks.equal("the relay ends", relay.wait(), 0)
    for t in threads:
        t.join(TIMEOUT)
    # The engine prints each packet it reads before its link's "disconnected" line: once every
    # link the relay made is gone, every packet that reached the engine is printed.
    end = time.time() + TIMEOUT
    while time.time() < end:
        said = engine.drain()
        if sum(s.startswith("connected ") for s in said) == sum(s.startswith("disconnected ") for s in said):
            break
        time.sleep(0.2)
    engine.send("count")
    checks.true("the engine's lines are all read", engine.expect("packets ") is not None)
    executed = set()
    for line in engine.drain():
        found = re.match(r"glp cueid takeid=(\d+)", line)
        if found:
            executed.add(int(found.group(1)))
    checks.equal("only * answers", wrong, [])
    checks.equal("no line reached the engine without its answer", sorted(executed - answered), [])
    checks.equal("no line was answered that the engine did not get", sorted(answered - executed), [])
    logged = relay.new_log_lines()
    stopping = index_of(logged, "Shutting down the relay...")
    after = [s for s in logged[stopping:] if s.startswith("Incoming: cue")]
    checks.true("at most the line in flight is executed after the shutdown line",
                stopping >= 0 and len(after) <= 1, logged[stopping:][:20])


@relay_case(com=True)
def serial_line_answered_on_the_serial_port(checks, relay, engine, line):
    checks.equal("engine connected", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
    line.write(V_LINE)
    checks.equal("answered on the serial port", line.read_until(V_DONE), V_DONE)
    logged = relay.wait_for_log("Gateway ")
    checks.true("the port was opened",
                f"RS232 Port {line.number} was successfully opened." in logged and
                "Gateway is up and running..." in logged, logged)


def shutdown_path(name, trigger, reason):
    @relay_case(monitor=True)
    def case(checks, relay, engine, service):
        checks.equal(f"{name}: relaying", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
        checks.true(f"{name}: reported running",
                    wait_for_packet(service, "<tsAppStatus>2<") is not None, service.seen[-5:])
        trigger(checks, relay)
        checks.equal(f"{name}: the process ends with 0", relay.wait(), 0)
        checks.true(f"{name}: reported terminating",
                    wait_for_packet(service, "<tsAppStatus>3<") is not None, service.seen[-5:])
        statuses = [p.split("<tsAppStatus>", 1)[1][0] for p in service.packets() if "<tsAppStatus>" in p]
        checks.equal(f"{name}: status reports in order", statuses, ["1", "2", "3"])
        logged = relay.new_log_lines()
        stopping = [i for i, s in enumerate(logged) if s.startswith("Shutting down the relay...")]
        checks.true(f"{name}: log lines in order, the shutdown once",
                    len(stopping) == 1 and 0 <= index_of(logged, STARTED) < index_of(logged, "Gateway ")
                    < stopping[0] and logged[stopping[0]] == f"Shutting down the relay... ({reason})",
                    logged)
    case.__name__ = f"shutdown_by_{name}"
    return case


def wait_for_packet(service, part, timeout=TIMEOUT):
    end = time.time() + timeout
    while time.time() < end:
        for packet in service.packets():
            if part in packet:
                return packet
        time.sleep(0.2)
    return None


def by_menu(checks, relay):
    checks.true("menu chosen", driver("menu", "fh")[1].startswith("chosen"))
    checks.equal("asked and answered Yes", driver("answer", ASK_SHUTDOWN, "yes"), (0, "answered"))


def by_stop_while_asking(checks, relay):
    checks.true("menu chosen", driver("menu", "fh")[1].startswith("chosen"))
    checks.equal("answered No", driver("answer", ASK_SHUTDOWN, "no"), (0, "answered"))
    checks.equal("still relaying after No", relay.ask(READ_5), b"*\r\n")
    # The question is open when the stop request comes: the relay ends once, the question with it.
    checks.true("menu chosen again", driver("menu", "fh")[1].startswith("chosen"))
    checks.equal("asking", driver("dialog", ASK_SHUTDOWN), (0, "shown"))
    checks.equal("glprelay -STOP while asking", wine([RELAY, "-STOP"]).returncode, 0)


def by_end_of_session(checks, relay):
    checks.true("end of session with wParam 0 sent", driver("endsession", "0")[1].startswith("endsession"))
    checks.equal("an end of session with wParam 0 changes nothing", relay.ask(READ_5), b"*\r\n")
    checks.true("end of session", driver("endsession", "1")[1].startswith("endsession"))


def by_stop_request(checks, relay):
    # Requests that are not the stop request, sent first, change nothing.
    for args in (["copydata", "555", "-stop"], ["copydata", "556", "-STOP"],
                 ["copydata", "555", "-STOPX"], ["copydata-raw", "555", "-STOP"],
                 ["copydata-size", "555", "-STOP", "11"], ["copydata", "555", "-"]):
        checks.true(f"{args} sent", driver(*args)[1].startswith("result="))
        checks.equal(f"still relaying after {args}", relay.ask(READ_5), b"*\r\n")
    result = wine([RELAY, "-STOP"])
    checks.equal("glprelay -STOP reports it stopped one", result.returncode, 0)


def values_of(said):
    return dict(line.partition("=")[::2] for line in said.splitlines() if "=" in line)


LOG_FILLING_LINES = 60  # V lines: three log lines each (raw, command, executed)


def wait_for_shown_rows(relay, executed):
    """The rows of the message log once the log file has executed lines "Executed: reschan done"
    and the window shows every line logged since the start (all but the file's own "*** " lines);
    None when that takes too long."""
    end = time.time() + TIMEOUT
    while time.time() < end:
        logged = relay.new_log_lines()
        if logged.count("Executed: reschan done") >= executed:
            expected = len([s for s in logged if not s.startswith("*** ")])
            if driver("rows")[1] == f"rows={expected}":
                return expected
        time.sleep(0.2)
    return None


@relay_case()
def scroll_bar_of_the_log(checks, relay, engine):
    """The mouse on the skinned bar of the message log, full of lines: wheel, arrows, page area
    and a thumb drag scroll it, the screen shows what a repaint shows, and the thumb stands where
    the log is."""
    checks.equal("relaying", relay.wait_for_answer(READ_5, b"*\r\n"), b"*\r\n")
    for _ in range(LOG_FILLING_LINES):
        relay.ask(V_LINE, 2)
    # A sender left idle is sent a keep-alive after a minute, and its line would scroll the log
    # while it is checked: the sender goes, and its line is in the log before the rows are counted.
    relay.client.close()
    relay.wait_for_log("Client disconnected: ")
    rows = wait_for_shown_rows(relay, LOG_FILLING_LINES)
    if not checks.true("the log shows every line", rows is not None, relay.new_log_lines()[-5:]):
        return
    said = []

    def scroll(action, start, evidence, bmp):
        values = values_of(driver("scroll", action, start, evidence, *([bmp] if bmp else []))[1])
        said.append(values.get("lines"))
        return values

    check_scroll_bar(checks.true, scroll, "relaylog")
    checks.true("no line came while the log was scrolled", set(said) == {str(rows)}, (rows, said))


def main():
    checks = Checks()
    start = subprocess.run([WINE_RUN, "--start"], env=ENV, capture_output=True, timeout=600)
    checks.equal("the relay's own prefix and display", start.returncode, 0, start.stderr[-2000:])
    try:
        cases = (relaying_over_tcp, no_engine, bad_settings_are_logged, stop_under_load,
                 serial_line_answered_on_the_serial_port,
                 shutdown_path("menu", by_menu, "Shutdown command"),
                 shutdown_path("end_of_session", by_end_of_session, "end of the Windows session"),
                 shutdown_path("stop_request", by_stop_request, "stop request"),
                 shutdown_path("stop_while_asking", by_stop_while_asking, "stop request"),
                 scroll_bar_of_the_log)
        for case in select_tests(cases, sys.argv[1:]):
            checks.run(case)
    finally:
        subprocess.run([WINE_RUN, "--stop"], env=ENV, capture_output=True, timeout=TIMEOUT)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
