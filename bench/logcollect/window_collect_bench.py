#!/usr/bin/env python3
"""The window of tracepack beside the console collector on many small log files, and the window
during a large upload: how much slower the window's work is, how long it takes to answer a sent
message and to repaint while the work runs, and how often the Log memo grows meanwhile.
The window is watched from outside its process by the window tests' driver (tracepack_driver).
    window_collect_bench.py [build folder] [--files N,N,...] [--upload-mb M]
    (defaults: build/win64 of this checkout, 3000,20000 files of 2 KB, a 200 MB upload)"""

import argparse
import glob
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.environ.get("WINE_RUN", os.path.join(SOURCE, "tools", "wine-run"))
REG = r"C:\windows\system32\reg.exe"
UNINSTALL = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall\BenchLogs_is1"
SETTINGS = r"HKCU\Software\Kestrane\tsLogTool\info"
logging.basicConfig(level=logging.ERROR)
sys.path.insert(0, os.path.join(SOURCE, "tests", "logcollect"))
from fake_sntp import FakeSntp  # noqa: E402


class Bench:
    def __init__(self, build):
        self.build = build
        self.prefix = os.path.join(os.environ["WINE_RUN_DIR"], "prefix")
        self.apps = os.path.join(self.prefix, "drive_c", "KestraneApps", "BenchLogs")
        self.out = os.path.join(self.prefix, "drive_c", "ProgramData", "Kestrane", "Tamsolin", "tsLogTool")
        self.driver_exe = os.path.join(build, "tests", "logcollect", "tracepack_driver.exe")

    def wine(self, *args, timeout=3600):
        # Output through a file: Wine may start its desktop and services from the program, and
        # they would keep a pipe open long after it ended.
        with tempfile.TemporaryFile() as out:
            done = subprocess.run([WINE_RUN] + [str(a) for a in args], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, timeout=timeout)
            out.seek(0)
            return done.returncode, out.read().decode("utf-8", "replace")

    def reg_add(self, key, name, value):
        code, out = self.wine(REG, "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f")
        if code:
            raise RuntimeError(f"reg add {key} {name}: {out}")

    def driver(self, *args):
        code, out = self.wine(self.driver_exe, *args)
        values = dict(line.partition("=")[::2] for line in out.splitlines())
        if "error" in values or code:
            raise RuntimeError(f"driver {args}: exit code {code}, {out[-500:]}")
        return values

    def fill(self, files, size):
        shutil.rmtree(self.apps, ignore_errors=True)
        os.makedirs(self.apps)
        line = b"05-03-24 14:03:09.123: [ Info      ] packet sent to engine on channel 1 layer 2\r\n"
        body = (line * (size // len(line) + 1))[:size]
        for i in range(files):
            with open(os.path.join(self.apps, f"relay{i:05}.log"), "wb") as f:
                f.write(body)

    def install(self):
        """The bench's folder as one of the maker's installed programs."""
        for name, value in (("Inno Setup: App Path", r"C:\KestraneApps\BenchLogs"),
                            ("Publisher", "Kestrane Technologies"), ("DisplayName", "Bench Logs"),
                            ("DisplayVersion", "1.0")):
            self.reg_add(UNINSTALL, name, value)

    def clear_archives(self):
        shutil.rmtree(self.out, ignore_errors=True)

    def console_seconds(self):
        self.clear_archives()
        start = time.perf_counter()
        code, out = self.wine(os.path.join(self.build, "logcollect", "tracepackcli.exe"), "/collect_only",
                              "/quiet", "/station", "BENCH", "/desc", "Console")
        seconds = time.perf_counter() - start
        if code:
            raise RuntimeError(f"tracepackcli: exit code {code}, {out[-500:]}")
        return seconds

    def window(self, *clicks):
        """Starts the window, clicks each of clicks in turn ("collect" or "upload") and returns
        what the driver saw of each."""
        self.clear_archives()
        window = subprocess.Popen([WINE_RUN, os.path.join(self.build, "logcollect", "tracepack.exe"),
                                   "/station=BENCH", "/desc=Window"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.driver("wait")
            seen = []
            for click in clicks:
                seen.append(self.driver(click, 3600))
                if click == "upload":
                    box = self.driver("box", 60)
                    if box.get("box_caption") != "Information":
                        raise RuntimeError(f"the upload failed: {box}")
            self.driver("close")
            return seen
        finally:
            if window.poll() is None:
                window.kill()


def report(name, window, console_seconds, figures):
    """Prints what was seen at once; adds the figures, printed last."""
    work = int(window["work_ms"]) / 1000
    print(f"{name}: window {work:.2f} s, console {console_seconds:.2f} s, positions seen "
          f"{len(window['positions'].split(','))}, repaint checks {window['repaint_checks']}, "
          f"repainted {window['repaints']}", flush=True)
    figures += [f"{name} window / console time: {work / console_seconds:.2f} x",
                f"{name} window time over 1.5 x console: {work - 1.5 * console_seconds:.2f} s",
                f"{name} longest answer: {window['longest_answer_ms']} ms",
                f"{name} longest main window repaint: {window['longest_main_repaint_ms']} ms",
                f"{name} longest memo repaint: {window['longest_memo_repaint_ms']} ms",
                f"{name} longest repaint until the screen shows it: {window['longest_screen_repaint_ms']} ms",
                f"{name} memo growths while working: {window['memo_growths']}"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build", "win64"))
    parser.add_argument("--files", default="3000,20000")
    parser.add_argument("--upload-mb", type=int, default=200)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    own_run = "WINE_RUN_DIR" not in os.environ  # a run of our own is stopped at the end
    os.environ.setdefault("WINE_RUN_DIR", os.path.join(build, "bench-window-wine"))
    bench = Bench(build)

    home = tempfile.mkdtemp(prefix="windowbench")
    os.makedirs(os.path.join(home, "Customer Logs", "Sites", "tsLog"))
    auth = DummyAuthorizer()
    auth.add_user("customerlogs", "kestrane", home, perm="elradfmwMT")
    FTPHandler.authorizer = auth
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()
    time_server = FakeSntp(0)
    figures = []
    try:
        bench.wine("cmd", "/c", "exit")  # Wine up before timing
        bench.reg_add(SETTINGS, "ftphost", f"127.0.0.1:{server.socket.getsockname()[1]}")
        bench.reg_add(SETTINGS, "ntp", f"127.0.0.1:{time_server.port}")
        bench.install()
        for files in (int(n) for n in args.files.split(",") if n):
            bench.fill(files, 2048)
            console = bench.console_seconds()
            window, = bench.window("collect")
            report(f"{files} files", window, console, figures)
        if args.upload_mb:
            bench.fill(0, 0)
            with open(os.path.join(bench.apps, "big.log"), "wb") as f:
                for _ in range(args.upload_mb):
                    f.write(os.urandom(1 << 20))  # random: the archive is as large as the file
            # The core alone, given the folder itself: not installed, or it would pack it twice.
            bench.wine(REG, "delete", UNINSTALL, "/f")
            code, out = bench.wine(os.path.join(build, "bench", "collect_bench.exe"), r"C:\KestraneApps\BenchLogs",
                                   f"127.0.0.1:{server.socket.getsockname()[1]}")
            core = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
            uploaded = [os.path.getsize(path) for path in glob.glob(os.path.join(home, "Customer Logs", "*", "*", "*"))]
            if code or "upload seconds" not in core or uploaded != [int(core["archive size"].split()[0])]:
                raise RuntimeError(f"collect_bench: exit code {code}, uploaded {uploaded}, {out[-500:]}")
            print(f"collect_bench uploaded {uploaded[0]} bytes", flush=True)
            bench.install()
            _, upload = bench.window("collect", "upload")
            report(f"{args.upload_mb} MB upload", upload, float(core["upload seconds"].split()[0]), figures)
    finally:
        server.close_all()
        time_server.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(bench.apps, ignore_errors=True)
        bench.clear_archives()
        for figure in figures:
            print(figure)
        if own_run:
            subprocess.run([WINE_RUN, "--stop"], capture_output=True)


if __name__ == "__main__":
    main()
