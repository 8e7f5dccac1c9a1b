#!/usr/bin/env python3
"""The relay's window while its message log is flooded: glprelay.exe, its window shown, relays
GLP lines from 8 TCP senders that each send the next line as soon as the last one is answered,
for 30 s. Meanwhile the relay window driver watches the window from outside its process: how long
the main window and its message log list take to answer a sent message (asked every 10 ms),
whether and how fast the whole window repaints when asked to (every 500 ms), and whether the
log's top and last rows change. Goals: answers within 250 ms, repaints within 500 ms.
    relay_window_flood_bench.py [build folder] [--seconds S] [--senders N]
    (defaults: build/win64 of this checkout, 30 s, 8 senders)"""

import argparse
import math
import os
import subprocess
import sys
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ANSWER_GOAL_MS = 250
REPAINT_GOAL_MS = 500
ANSWER = b"*\r\n"


def read_take(number):
    """Read take number on channel 1 by direct keys: one engine round trip, answered "*"; the
    take ids vary so that the log's rows do too."""
    return b"Y\\" + bytes(0xC0 + int(digit) for digit in str(number)) + b"\xf8\\\\\r\n"


class Senders:
    """count GLP senders on port, each sending read_take lines one after the other until the
    deadline; lines answered "*" and other answers are counted."""

    def __init__(self, glp_client, port, count):
        self.clients = [glp_client(port) for _ in range(count)]
        self.answered = 0
        self.wrong = 0
        self.seconds = 0.0
        self.lock = threading.Lock()

    def run(self, seconds):
        start = time.perf_counter()
        deadline = start + seconds
        threads = [threading.Thread(target=self.send, args=(client, index, deadline))
                   for index, client in enumerate(self.clients)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.seconds = time.perf_counter() - start

    def send(self, client, index, deadline):
        answered = wrong = 0
        number = index * 100
        while time.perf_counter() < deadline:
            number = number % 999 + 1
            if client.ask(read_take(number)) == ANSWER:
                answered += 1
            else:
                wrong += 1
        with self.lock:
            self.answered += answered
            self.wrong += wrong

    def close(self):
        for client in self.clients:
            client.close()


def percentile_99(values):
    """Nearest rank: no more than 1 in 100 of values is above it."""
    ordered = sorted(values)
    return ordered[math.ceil(0.99 * len(ordered)) - 1]


def numbers(text):
    return [int(value) for value in text.split(",") if value]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build", "win64"))
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--senders", type=int, default=8)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    own_run = "WINE_RUN_DIR" not in os.environ  # a run of our own is stopped at the end
    run_dir = os.environ.setdefault("WINE_RUN_DIR", os.path.join(build, "bench-relay-flood-wine"))
    os.environ.setdefault("WINE_RUN", os.path.join(SOURCE, "tools", "wine-run"))
    os.environ.setdefault("OV_SOURCE_DIR", SOURCE)
    os.environ.setdefault("OV_BUILD_DIR", build)
    sys.path.insert(0, os.path.join(SOURCE, "tests", "relayapp"))
    from relay_support import DRIVER, RELAY, Engine, GlpClient, free_port, relay_data, write_settings
    from probe_support import program_log
    wine_run = os.environ["WINE_RUN"]

    def wine(*command, timeout=120):
        return subprocess.run([wine_run, *command], stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout)

    figures = []
    engine = relay = senders = None
    try:
        wine("cmd", "/c", "exit")  # Wine up before the relay
        if wine(DRIVER, "visible").returncode == 0:
            raise RuntimeError("a relay is running in this Wine run already; stop it first")
        engine = Engine("--quiet")
        port = free_port()
        write_settings(relay_data(run_dir), port, engine.port)
        log, env = program_log(run_dir, "glprelay")
        with log:
            relay = subprocess.Popen([wine_run, RELAY], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=log)
        said = wine(DRIVER, "wait").stdout.decode("latin-1").strip()
        end = time.time() + 120
        while said != "visible=1":  # the window is made before it is shown
            if time.time() > end:
                raise RuntimeError(f"the relay's window did not show: {said}")
            time.sleep(0.2)
            said = wine(DRIVER, "visible").stdout.decode("latin-1").strip()
        end = time.time() + 120
        while True:  # the relay connects to the engine by itself, retrying every 2 s
            try:
                client = GlpClient(port)
                ready = client.ask(read_take(1)) == ANSWER
                client.close()
            except OSError:
                ready = False
            if ready:
                break
            if time.time() > end:
                raise RuntimeError("the relay did not answer \"*\" within 120 s")
            time.sleep(0.3)
        senders = Senders(GlpClient, port, args.senders)

        watcher = subprocess.Popen([wine_run, DRIVER, "watch", str(args.seconds)], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if watcher.stdout.readline().strip() != b"watching=1":
            raise RuntimeError("the relay window driver did not start watching")
        senders.run(args.seconds)
        # Read up to the last line the driver prints: Wine's own processes may keep the pipe.
        seen = {}
        for raw in watcher.stdout:
            name, _, value = raw.decode("latin-1").strip().partition("=")
            seen[name] = value
            if name == "last_row_changes":
                break
        watcher.wait(timeout=60)
        if "last_row_changes" not in seen:
            raise RuntimeError(f"the watch ended early: {sorted(seen)}")

        main_answers = numbers(seen["main_answers_ms"])
        list_answers = numbers(seen["list_answers_ms"])
        main_repaints = numbers(seen["main_repaints_ms"])
        list_repaints = numbers(seen["list_repaints_ms"])
        screen_repaints = numbers(seen["screen_repaints_ms"])
        slow_repaints = sum(1 for times in zip(main_repaints, list_repaints, screen_repaints)
                            if max(times) > REPAINT_GOAL_MS)
        print(f"{args.senders} senders, {args.seconds} s: {senders.answered} lines answered \"*\", "
              f"{senders.wrong} other answers; {len(main_answers)} answers watched, "
              f"log rows {seen['list_rows']}", flush=True)
        figures += [f"lines relayed per second: {senders.answered / senders.seconds:.0f} lines/s",
                    f"other answers than \"*\": {senders.wrong} lines",
                    f"main window longest answer: {max(main_answers)} ms",
                    f"main window 99th percentile answer: {percentile_99(main_answers)} ms",
                    f"log list longest answer: {max(list_answers)} ms",
                    f"log list 99th percentile answer: {percentile_99(list_answers)} ms",
                    f"answers over {ANSWER_GOAL_MS} ms: "
                    f"{sum(1 for ms in main_answers + list_answers if ms > ANSWER_GOAL_MS)} answers",
                    f"repaint checks: {len(main_repaints)} checks",
                    f"repaints that came: {seen['repaints']} repaints",
                    f"longest repaint: {max(main_repaints + list_repaints)} ms",
                    f"longest repaint until the screen shows it: {max(screen_repaints)} ms",
                    f"repaints over {REPAINT_GOAL_MS} ms: {slow_repaints} repaints",
                    f"log rows looked at: {seen['row_looks']} looks",
                    f"log top row changed: {seen['top_row_changes']} times",
                    f"log last row changed: {seen['last_row_changes']} times"]
    finally:
        if senders:
            senders.close()
        if relay and relay.poll() is None:
            wine(RELAY, "-STOP")
            try:
                relay.wait(timeout=60)
            except subprocess.TimeoutExpired:
                relay.kill()
        if engine:
            engine.end()
        for figure in figures:
            print(figure)
        if own_run:
            subprocess.run([wine_run, "--stop"], capture_output=True)


if __name__ == "__main__":
    main()
