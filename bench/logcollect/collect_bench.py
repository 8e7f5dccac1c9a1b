#!/usr/bin/env python3
"""Runs collect_bench.exe under Wine against a 200 MB tree of log files and a local FTP
server, beside `zip -r -6` of the same tree and `curl -T` of the same archive; then the
peak memory of a collection with a 1 GB file in the tree.
    collect_bench.py [build folder]     (default: build/win64 of this checkout)"""

import logging
import os
import random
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
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "win64"))
WINE_RUN = os.environ.get("WINE_RUN", os.path.join(SOURCE, "tools", "wine-run"))
OWN_WINE_RUN = "WINE_RUN_DIR" not in os.environ  # a run of our own is stopped at the end
os.environ.setdefault("WINE_RUN_DIR", os.path.join(BUILD, "bench-wine"))
EXE = os.path.join(BUILD, "bench", "collect_bench.exe")
logging.basicConfig(level=logging.ERROR)


def make_log_tree(root, total_bytes, files):
    rng = random.Random(7)
    words = ["connect", "engine", "take", "cue", "page", "layer", "channel", "reply", "timeout", "update"]
    per_file = total_bytes // files
    for i in range(files):
        folder = os.path.join(root, f"app{i % 8}", "logs")
        os.makedirs(folder, exist_ok=True)
        lines, size = [], 0
        while size < per_file:
            line = (f"05-03-24 14:{rng.randrange(60):02d}:{rng.randrange(60):02d}.{rng.randrange(1000):03d}: "
                    f"[ Info      ] {' '.join(rng.choice(words) for _ in range(6))} id={rng.randrange(10**6)}\r\n")
            lines.append(line)
            size += len(line)
        with open(os.path.join(folder, f"relay{i}.log"), "w") as f:
            f.write("".join(lines))


def big_file(path, size):
    block = ("05-03-24 14:03:09.123: [ Debug     ] packet sent to engine on channel 1 layer 2\r\n" * 4096).encode()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(block)
            written += len(block)


def to_windows(path):
    return "Z:" + path.replace("/", "\\")


def figures(output):
    result = {}
    for line in output.splitlines():
        if ": " in line:
            key, value = line.split(": ", 1)
            result[key] = value
    return result


def main():
    work = tempfile.mkdtemp(prefix="collectbench")
    tree = os.path.join(work, "tree")
    home = os.path.join(work, "ftp")
    os.makedirs(os.path.join(home, "Customer Logs", "Sites", "tsLog"))
    make_log_tree(tree, 200 * 1024 * 1024, 400)

    auth = DummyAuthorizer()
    auth.add_user("customerlogs", "kestrane", home, perm="elradfmwMT")
    FTPHandler.authorizer = auth
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    port = server.socket.getsockname()[1]
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()

    try:
        subprocess.run([WINE_RUN, "cmd", "/c", "exit"], capture_output=True)  # Wine up before timing
        run = subprocess.run([WINE_RUN, EXE, to_windows(tree), f"127.0.0.1:{port}"], capture_output=True, text=True)
        ours = figures(run.stdout)
        archive = ours["archive"]
        prefix = os.path.join(os.environ["WINE_RUN_DIR"], "prefix", "drive_c")
        archive_path = os.path.join(prefix, *archive[3:].split("\\"))

        start = time.perf_counter()
        subprocess.run(["zip", "-r", "-6", "-q", os.path.join(work, "tree.zip"), "."], cwd=tree, check=True)
        zip_seconds = time.perf_counter() - start

        start = time.perf_counter()
        subprocess.run(["curl", "-s", "-T", archive_path,
                        f"ftp://customerlogs:kestrane@127.0.0.1:{port}/Customer%20Logs/Sites/tsLog/curl.zip"], check=True)
        curl_seconds = time.perf_counter() - start
        os.remove(archive_path)

        shutil.rmtree(tree)
        os.makedirs(tree)
        big_file(os.path.join(tree, "huge.log"), 1024 * 1024 * 1024)
        run = subprocess.run([WINE_RUN, EXE, to_windows(tree), f"127.0.0.1:{port}", "memory"], capture_output=True, text=True)
        memory = figures(run.stdout)
    finally:
        server.close_all()
        shutil.rmtree(work, ignore_errors=True)
        if OWN_WINE_RUN:
            subprocess.run([WINE_RUN, "--stop"], capture_output=True)

    collect, upload = float(ours["collect seconds"].split()[0]), float(ours["upload seconds"].split()[0])
    print(f"archive size: {ours['archive size']}")
    print(f"collect seconds with 1 GB file: {memory['collect seconds with 1 GB file']}")
    print(f"collect seconds: {collect:.2f} s")
    print(f"zip -r -6 seconds: {zip_seconds:.2f} s")
    print(f"collect to zip ratio: {collect / zip_seconds:.2f} x")
    print(f"upload seconds: {upload:.2f} s")
    print(f"curl -T seconds: {curl_seconds:.2f} s")
    print(f"upload to curl ratio: {upload / curl_seconds:.2f} x")
    print(f"peak memory with 1 GB file: {memory['peak memory']}")


if __name__ == "__main__":
    main()
