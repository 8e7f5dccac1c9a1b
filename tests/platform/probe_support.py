"""Shared pieces of the Python tests: checks, probes under Wine, child programs that talk in
lines, pseudo-terminals mapped as COM ports, free ports."""
import os
import queue
import random
import re
import select
import socket
import subprocess
import tempfile
import threading
import time
import traceback
import tty

TIMEOUT = 60  # generous: the machine may be busy


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def true(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name}: {detail}")
        return bool(condition)

    def equal(self, name, actual, expected, detail=""):
        return self.true(name, actual == expected, f"got {actual!r}, expected {expected!r} {detail}")

    def run(self, case, *args):
        print(f"--- {case.__name__}")
        try:
            case(self, *args)
        except Exception:  # a broken case counts as one failure, the others still run
            self.failed += 1
            traceback.print_exc()

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def select_tests(tests, args):
    """The tests a run takes: with "--part K/N" the Kth of N runs of consecutive tests (ctest
    runs the parts side by side), else those named in args, or all of them."""
    if args[:1] == ["--part"] and len(args) == 2:
        part, count = (int(n) for n in args[1].split("/"))
        return tests[(part - 1) * len(tests) // count:part * len(tests) // count]
    return [test for test in tests if not args or test.__name__ in args]


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe_path(name):
    return os.path.join(os.environ["OV_BUILD_DIR"], "tests", "platform", name + ".exe")


def run_probe(checks, name, *args, expect_rc=0, timeout=120):
    """Runs a probe under Wine; checks its exit code and returns its output."""
    result = subprocess.run([os.environ["WINE_RUN"], probe_path(name), *args],
                            capture_output=True, text=True, timeout=timeout)
    out = result.stdout
    print(out, end="")
    checks.equal(f"{name} {args[0] if args else ''} exit code", result.returncode, expect_rc, result.stderr[-2000:])
    return out


def screenshot(run_dir, path):
    """A picture of the run's display; None when taken, else why not."""
    with open(os.path.join(run_dir, "display")) as f:
        display = f.read().strip()
    try:
        taken = subprocess.run(["import", "-display", display, "-window", "root", path],
                               capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    return None if taken.returncode == 0 else taken.stderr.decode(errors="replace").strip()[:200]


def wine_errors_env(**extra):
    """This process's environment with Wine's error messages on (they tell why a program crashed
    or failed to start), plus extra."""
    return dict(os.environ, WINEDEBUG="fixme-all", **extra)


def program_log(run_dir, name):
    """The file a program's own Wine messages go to (appended), and the environment that runs it
    in run_dir with Wine's error messages on: the window tests keep it when its window does not
    show."""
    return open(os.path.join(run_dir, name + ".log"), "ab"), wine_errors_env(WINE_RUN_DIR=run_dir)


def keep_window_evidence(process, what, run_dir, log_name):
    """After a wait for a program's window ran out: keeps in run_dir/no-window whether the
    program still runs or its exit code, a screenshot, and the desktop's top-level windows; the
    program's Wine messages are in run_dir/log_name."""
    folder = os.path.join(run_dir, "no-window")
    os.makedirs(folder, exist_ok=True)
    code = process.poll()
    notes = [f"{what}: " + ("still running" if code is None else f"ended with exit code {code}"),
             f"its Wine messages: {os.path.join(run_dir, log_name)}"]
    why = screenshot(run_dir, os.path.join(folder, "screen.png"))
    notes.append("screenshot: " + (why or "screen.png"))
    try:
        listed = subprocess.run([os.environ["WINE_RUN"], probe_path("window_list")], capture_output=True,
                                timeout=60, env=dict(os.environ, WINE_RUN_DIR=run_dir))
        notes.append("top-level windows:\n" + listed.stdout.decode("utf-8", "replace"))
    except subprocess.TimeoutExpired:
        notes.append("top-level windows: the list did not come within 60 s")
    with open(os.path.join(folder, "what.txt"), "w") as f:
        f.write("\n".join(notes) + "\n")
    print(f"no window: {notes[0]}; evidence in {folder}")


def run_program(args, timeout, env, run_dir, what):
    """Runs a Linux command of the run (wine-run and a program), its output in files: Wine may
    start its desktop and services from it, and they would keep a pipe open long after it ended.
    Returns (exit code, output, errors) as bytes. One that has not ended after timeout leaves
    evidence in run_dir (keep_hang_evidence), is ended, and raises subprocess.TimeoutExpired."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            keep_hang_evidence(run_dir, what, process.pid, out, err)
            process.kill()
            process.wait()
            raise
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def wine_processes(run_dir):
    """The Wine processes of the run's prefix, wineserver among them: (pid, command)."""
    prefix = b"WINEPREFIX=" + os.path.join(run_dir, "prefix").encode()
    found = []
    for entry in os.listdir("/proc"):
        try:
            if "/wine" not in os.readlink(f"/proc/{entry}/exe"):
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found.append((int(entry), f.read().replace(b"\0", b" ").decode(errors="replace")))
        except (OSError, ValueError):
            continue
    return sorted(found)


def thread_states(pid):
    """Each thread of a process: its name, state, where the kernel has it wait, and the kernel's
    stack when it can be read."""
    lines = []
    for task in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        base = f"/proc/{pid}/task/{task}/"
        parts = []
        for name in ("comm", "stat", "wchan", "stack"):
            try:
                with open(base + name) as f:
                    text = f.read().strip()
            except OSError as error:
                text = f"({error.strerror})"
            if name == "stat":
                text = text.rsplit(")", 1)[-1].split()[0]
            elif name == "stack":
                text = " < ".join(line.split("] ", 1)[-1] for line in text.splitlines()[:6])
            parts.append(text)
        lines.append(f"  thread {task} {parts[0]}: {parts[1]}, waits in {parts[2]}; {parts[3]}")
    return lines


# Wine's own service processes: every prefix has them, and a hang is seldom theirs.
WINE_SERVICES = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "winedbg.exe",
                 "start.exe", "conhost.exe"}


def wine_backtraces(run_dir, path):
    """Writes to path winedbg's backtrace of each thread of the run's Windows processes but Wine's
    services: gdb sees only addresses inside Wine, winedbg names Wine's functions and still works
    in a prefix whose desktop is deadlocked. Returns why it could not, or None."""
    env = dict(os.environ, WINE_RUN_DIR=run_dir, WINEDEBUG="-all")
    try:
        listed = subprocess.run([os.environ["WINE_RUN"], "winedbg", "--command", "info thread"], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "winedbg did not list the threads within 120 s"
    commands, skip = [], True
    for line in listed.stdout.decode(errors="replace").splitlines():
        process = re.match(r"^([0-9a-f]{8}) (.+)$", line)
        thread = re.match(r"^\t([0-9a-f]{8})", line)
        if process:
            if commands and not skip:
                commands.append("detach")
            skip = process.group(2).strip().lower() in WINE_SERVICES
            if not skip:
                commands.append(f"attach 0x{process.group(1)}")
        elif thread and not skip:
            commands.append(f"bt 0x{thread.group(1)}")
    if commands and not skip:
        commands.append("detach")
    script = os.path.join(os.path.dirname(path), "winedbg-commands.txt")
    with open(script, "w") as f:
        f.write("\n".join(commands + ["quit"]) + "\n")
    # Written as it comes, so that what came stays if the run is ended meanwhile.
    with open(path, "wb") as traced:
        traced.write(listed.stdout + b"\nOne backtrace a \"bt\" line of " + script.encode() + b", in its order:\n")
        traced.flush()
        try:
            subprocess.run([os.environ["WINE_RUN"], "winedbg", "--file", wine_path(script)], env=env,
                           stdin=subprocess.DEVNULL, stdout=traced, stderr=subprocess.STDOUT, timeout=300)
        except subprocess.TimeoutExpired:
            return "winedbg did not end within 300 s"
    return None


def keep_hang_evidence(run_dir, what, pid, out, err):
    """After a program of the run did not end in time: keeps in run_dir/hang-N what it printed so
    far, a screenshot, where every Wine process of the run waits: its threads as the kernel sees
    them and gdb's backtrace of each, and Wine's own backtraces by winedbg (winedbg.txt)."""
    number = 1
    while os.path.exists(os.path.join(run_dir, f"hang-{number}")):
        number += 1
    folder = os.path.join(run_dir, f"hang-{number}")
    os.makedirs(folder)
    notes = [f"{what}: did not end in time (process {pid})"]
    for name, stream in (("output", out), ("errors", err)):
        stream.seek(0)
        notes.append(f"its {name} so far: {stream.read()[-4000:].decode('utf-8', 'replace')!r}")
    why = screenshot(run_dir, os.path.join(folder, "screen.png"))
    notes.append("screenshot: " + (why or "screen.png"))
    for process, command in wine_processes(run_dir):
        notes.append(f"process {process}: {command}")
        try:
            notes += thread_states(process)
            traced = subprocess.run(["gdb", "-batch", "-p", str(process), "-ex", "thread apply all bt 8"],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            notes += ["  " + line for line in traced.stdout.decode(errors="replace").splitlines()
                      if line.startswith(("Thread ", "#"))]
        except (OSError, subprocess.TimeoutExpired) as error:
            notes.append(f"  ({error})")
    with open(os.path.join(folder, "what.txt"), "w") as f:
        f.write("\n".join(notes) + "\n")
    why = wine_backtraces(run_dir, os.path.join(folder, "winedbg.txt"))
    with open(os.path.join(folder, "what.txt"), "a") as f:
        f.write(f"Wine's backtraces: {why or 'winedbg.txt'}\n")
    print(f"{notes[0]}; evidence in {folder}")


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LineChild:
    """A program under Wine whose output lines are collected as they come; its standard input
    takes commands. Lines passed on the way to an expected one are kept in seen."""

    def __init__(self, args, env=None, encoding="utf-8", label=None):
        self.process = subprocess.Popen([os.environ["WINE_RUN"]] + args, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.encoding = encoding
        self.label = label
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            self.lines.put(raw.decode(self.encoding, "replace").rstrip("\r\n"))
        self.lines.put(None)

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def passed(self, line):
        """Called for every line read; keeps it in seen."""
        self.seen.append(line)

    def expect(self, prefix, timeout=TIMEOUT):
        """The next line that starts with prefix, or None when none comes in time."""
        end = time.time() + timeout
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            if self.label:
                print(f"  {self.label}:", line)
            self.passed(line)
            if line.startswith(prefix):
                return line
        return None

    def quit(self, checks):
        """Ends a probe that answers "quit" with "bye"."""
        self.send("quit")
        checks.true("probe ends", self.expect("bye") is not None)
        try:
            self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            checks.true("probe ends in time", False)


def line_session(make_line, make_child):
    """Turns case(checks, line, child) into a test case that runs on a fresh line and child
    program and ends both however the case ends."""
    def wrap(case):
        def run(checks):
            line = make_line()
            child = make_child()
            try:
                case(checks, line, child)
            finally:
                child.quit(checks)
                line.close()
        run.__name__ = case.__name__
        return run
    return wrap


class PtyComPort:
    """A pty whose slave is the COM port comN of a Wine prefix; the test holds the master."""

    def __init__(self, wine_prefix):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        devices = os.path.join(wine_prefix, "dosdevices")
        while True:  # a number no other test run is using; 250 stays free for "no device"
            self.number = random.randint(40, 249)
            self.link = os.path.join(devices, f"com{self.number}")
            try:
                os.symlink(os.ttyname(self.slave), self.link)
                break
            except FileExistsError:
                continue

    def write(self, data):
        os.write(self.master, data)

    def read_while(self, more, timeout=TIMEOUT):
        data = b""
        end = time.time() + timeout
        while more(data) and time.time() < end:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                data += os.read(self.master, 4096)
        return data

    def read(self, count, timeout=TIMEOUT):
        """At least count bytes, or what came in time."""
        return self.read_while(lambda data: len(data) < count, timeout)

    def read_until(self, expected, timeout=TIMEOUT):
        """Bytes up to the end expected, or what came in time."""
        return self.read_while(lambda data: not data.endswith(expected), timeout)

    def hang_up(self):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None

    def close(self):
        self.hang_up()
        if os.path.islink(self.link):
            os.unlink(self.link)
