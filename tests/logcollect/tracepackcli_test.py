#!/usr/bin/env python3
"""tracepackcli end to end under Wine: usage text, options, exit codes, the archive read
back on Linux, and uploads to a real FTP server on loopback."""

import glob
import logging
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import zipfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import free_port, select_tests, wine_errors_env  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_sntp import FakeSntp  # noqa: E402

WINE_RUN = os.environ["WINE_RUN"]
BUILD = os.environ["OV_BUILD_DIR"]
PREFIX = os.path.join(os.environ["WINE_RUN_DIR"], "prefix")
EXE = os.path.join(BUILD, "logcollect", "tracepackcli.exe")
STORE = os.path.join(BUILD, "tests", "logcollect", "tslog_storepassword.exe")
DATA = os.path.join(PREFIX, "drive_c", "ProgramData", "Kestrane", "Tamsolin")
OUT = os.path.join(DATA, "tsLogTool")
ROOT_KEY = r"HKCU\Software\Kestrane\tsLogTool"
KEY = ROOT_KEY + r"\info"
SUPPORT = "support@example.com"
# By its Windows path: Wine starts it without start.exe in between.
REG = r"C:\windows\system32\reg.exe"

logging.basicConfig(level=logging.ERROR)
results = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        results["passed"] += 1
    else:
        results["failed"] += 1
        print(f"FAIL: {name} {detail}")
    return bool(condition)


def finish():
    """Prints the counts; the exit code of the test."""
    print(f"{results['passed']} passed, {results['failed']} failed")
    return 1 if results["failed"] else 0


# Wine's error messages on: a Wine program that fails to start says why.
WINE_ENV = wine_errors_env()


def wine(args, timeout=120):
    return subprocess.run([WINE_RUN] + args, capture_output=True, timeout=timeout, env=WINE_ENV)


def run(args):
    p = wine([EXE] + args)
    return p.returncode, p.stdout.decode("cp1252")


# reg.exe's words when the key or value it is to read or delete is not there.
ABSENT = ("Unable to find the specified registry key", "Unable to find the specified registry value")


def reg(*args):
    """Runs reg.exe; its output, or None when the key or value named is not there. A run that
    ended otherwise, or said nothing, fails the test with its exit code and error output: a helper
    that did not start is not read as a missing value."""
    done = wine([REG, *args])
    out = done.stdout.decode("cp1252", "replace")
    if done.returncode == 0 and out.strip():
        return out
    if done.returncode == 1 and any(text in out for text in ABSENT):
        return None
    check(f"reg {' '.join(args)}", False, (done.returncode, out[-500:], done.stderr[-2000:]))
    return None


def reg_set(name, value):
    reg("add", KEY, "/v", name, "/t", "REG_SZ", "/d", value, "/f")


def store_password(password):
    done = wine([STORE, password])
    check(f"password {password} stored", done.returncode == 0, (done.returncode, done.stderr[-2000:]))


def reg_get(name):
    out = reg("query", KEY, "/v", name)
    if out is None:
        return None
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[0].lower() == name.lower():
            return parts[2] if len(parts) == 3 else ""
    check(f"reg query {name} prints the value", False, out[-500:])
    return None


def reg_delete_value(name):
    reg("delete", KEY, "/v", name, "/f")


def silent_port():
    """A loopback UDP port nobody answers on."""
    return free_port(socket.SOCK_DGRAM)


class Ftp:
    """A real FTP server with the support folder and one account."""

    def __init__(self, user, password):
        self.home = tempfile.mkdtemp(prefix="ftphome")
        self.folder = os.path.join(self.home, "Customer Logs", "Sites", "tsLog")
        os.makedirs(self.folder)
        auth = DummyAuthorizer()
        auth.add_user(user, password, self.home, perm="elradfmwMT")
        self.users = []
        users = self.users

        class Handler(FTPHandler):
            def ftp_USER(self, line):
                users.append(line)
                return FTPHandler.ftp_USER(self, line)

        Handler.authorizer = auth
        self.server = FTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"timeout": 0.2}, daemon=True)
        self.thread.start()

    def uploads(self):
        return sorted(os.listdir(self.folder))

    def close(self):
        self.server.close_all()
        self.thread.join(5)
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def linux_path(windows_path):
    assert windows_path[1:3] == ":\\", windows_path
    return os.path.join(PREFIX, "drive_c", *windows_path[3:].split("\\"))


def remove_archives():
    for leftover in glob.glob(os.path.join(OUT, "*.zip")):
        os.remove(leftover)


def archive_of(output):
    m = re.search(r"^Saving archive in (.*\.zip)\r$", output, re.M)
    return linux_path(m.group(1)) if m else None


USAGE = "\r\n".join([
    "",
    "Tamsolin command line log collector tool.",
    " Collect/Upload Tamsolin logs to Kestrane FTP server.",
    "",
    "tracepackcli [/help] [/quiet] [/collect_only] [/info_only]",
    "                  [/station <station_name>] [/desc <machine_description>]",
    "                  [/contact <contact_person>] [/email <contact_email>]",
    "                  [/phone <contact_number>] [/time <time_of_issue>]",
    "                  [/comments <additional_comments>]",
    "                  [/fullinfo <station;desc;contact;email;phone;time;comments>]",
    "                  [/useproxy <host[:port]>] [/ntphost <ntp_host>]",
    "",
    "   help          Display this help message",
    "   quiet         Silent operation with no user interaction",
    "   collect_only  Only collect the logs, do not upload to Kestrane FTP server",
    "   info_only     Only update and display information stored, do not collect logs",
    "   station       Station name or call letters",
    "   desc          Description of the machine (i.e. Gateway, \"Channel 1/2\", etc.)",
    "   contact       Name of the contact person",
    "   email         Email of the contact person",
    "   phone         Phone number of the contact person",
    "   time          Approximate time of the issue",
    "   comments      Additional comments or reason for sending logs",
    "   fullinfo      Semicolon (;) separated string of the listed information:",
    "                   \"station;desc;contact;email;phone;time;comments\"",
    "   useproxy      Use FTP Proxy host with optional port number",
    "   ntphost       Specify preferred NTP Server host (default: pool.ntp.org)",
]) + "\r\n\r\n"


def test_usage():
    reg_set("station", "KEEP")
    for args in (["/?"], ["-HELP"], ["/station", "X", "/help", "/collect_only"]):
        code, out = run(args)
        check(f"usage {args} exit", code == 0, code)
        check(f"usage {args} text", out == USAGE, repr(out[:200]))
    check("usage leaves registry", reg_get("station") == "KEEP", reg_get("station"))


def test_option_forms():
    for args, station in ((["/station:WXYZ"], "WXYZ"), (["/stationABCD"], "ABCD"), (["/station", "EFGH"], "EFGH"),
                          (["/STATION", "IJKL"], "IJKL"), (["-station", "MNOP"], "MNOP"), (["/station", "-x"], "")):
        code, out = run(["/info_only"] + args)
        check(f"{args} exit", code == 0, code)
        check(f"{args} printed", f'\r\nStation Name: "{station}"\r\n' in out, repr(out))
        check(f"{args} stored", reg_get("station") == station, reg_get("station"))


def test_info_only_lines():
    sntp = silent_port()
    code, out = run(["/info_only", "/fullinfo", "a;b;c;d;e;f;g;h", "/useproxy", "proxy.example.com",
                     "/ntphost", f"127.0.0.1:{sntp}"])
    expected = ("Failed connecting to NTP Server.\r\n\r\n"
                'Station Name: "a"\r\nMachine Description: "b"\r\nContact Person: "c"\r\nContact Email: "d"\r\n'
                'Contact Phone Number: "e"\r\nFTP Proxy: "proxy.example.com:21"\r\n'
                f'NTP Host: "127.0.0.1:{sntp}"\r\n')
    check("info_only exit", code == 0, code)
    check("info_only lines", out.endswith(expected), repr(out))
    check("proxy stored", reg_get("useproxy") == "0x1" and reg_get("proxyport") == "0x15", (reg_get("useproxy"), reg_get("proxyport")))
    code, out = run(["/info_only", "/useproxy", "/desc", "x"])
    check("empty useproxy turns it off", code == 0 and "\r\nFTP Proxy: <none>\r\n" in out, repr(out))
    code, out = run(["/info_only", "/useproxy", "gw:2121"])
    check("useproxy with port", '\r\nFTP Proxy: "gw:2121"\r\n' in out, repr(out))
    before = reg_get("proxyhost")
    for value in ("gw:x", "gw:70000", "gw:"):
        code, out = run(["/info_only", "/station", "CHANGED", "/useproxy", value])
        check(f"useproxy {value} exit 16", code == 16, code)
        check(f"useproxy {value} message",
              out.endswith(f"invalid parameter for proxy port [/useproxy <host[:port]>]: {value}\r\n"), repr(out))
    check("exit 16 leaves registry", reg_get("proxyhost") == before and reg_get("station") != "CHANGED")


def test_missing_site_data():
    reg_set("station", "")
    reg_set("desc", "")
    reg_set("ntp", f"127.0.0.1:{silent_port()}")
    code, out = run(["/quiet", "/station", "S"])
    check("missing desc quiet exit", code == 16, code)
    check("missing desc quiet prints nothing", out == "", repr(out))
    code, out = run(["/station", "S"])
    check("missing desc exit", code == 16, code)
    check("missing desc lines", out.endswith(
        "\r\nThis tool require both Station Name and Machine Description for log collection.\r\n"
        'Machine Description: ""\r\nStation Name: "S"\r\n\r\n'
        "Please use the [/station <station name>] [/desc <machine description>] parameters\r\n"), repr(out))
    check("exit 16 stores nothing", reg_get("station") == "")


def make_tree():
    logs = os.path.join(DATA, "Relay", "logs")
    os.makedirs(os.path.join(logs, "old"), exist_ok=True)
    files = {"a.log": True, "notes.txt": False, "trace.ARLOG": True, "unins000.dat": False,
             os.path.join("old", "Unins000.dat"): True, "caf\u00e9.log": True}
    for name, _ in files.items():
        with open(os.path.join(logs, name), "w") as f:
            f.write("content of " + name)
    return logs, files


def info_text(z):
    return z.read("Info.txt")


def test_collect_only_archive():
    logs, files = make_tree()
    for offset, tail in ((3725.6, "TimeOffset: 3725 seconds.\r\n"), (-3725.6, "TimeOffset: 3725 seconds.\r\n"),
                         (None, "Time of Issue: f\r\n\r\n")):
        server = FakeSntp(offset) if offset is not None else None
        reg_set("ntp", f"127.0.0.1:{server.port if server else silent_port()}")
        code, out = run(["/collect_only", "/fullinfo", "WXYZ;Main: CG 1;Ren\u00e9;d@x;555;f;g;h"])
        if server:
            server.close()
        check(f"collect_only {offset} exit", code == 0, (code, out))
        check("collect heading", "\r\n\r\nCollecting Logs:\r\n" in out and out.endswith("\r\n\r\nFinished collecting logs!\r\n"), repr(out[-200:]))
        check("nothing uploaded", "Uploading Logs:" not in out)
        path = archive_of(out)
        check("archive exists", path is not None and os.path.exists(path), path)
        if not path or not os.path.exists(path):
            continue
        check("archive name", re.match(r"WXYZ Main CG 1 \w+ \w+ \d\d \d\d \d\d_\d\d_\d\d\.zip$", os.path.basename(path)), path)
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            check("comment", z.comment == b"Tamsolin logs", z.comment)
            check("first entry", infos[0].filename == "Info.txt", infos[0].filename)
            check("deflate and utf-8 flag", all(i.compress_type == zipfile.ZIP_DEFLATED and i.flag_bits & 0x800 for i in infos))
            check("crcs", z.testzip() is None)
            info = info_text(z)
            check("info ends", info.endswith(tail.encode("cp1252")), repr(info[-80:]))
            lines = info.decode("cp1252").split("\r\n")
            check("info line 1", re.match(r"Tamsolin log collected at: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d$", lines[0]), lines[0])
            check("info host", lines[1] == "HostName: " + socket.gethostname() or lines[1].startswith("HostName: "), lines[1])
            check("info ip", re.match(r"IP: (\d+\.){3}\d+$", lines[2]), lines[2])
            check("info site lines", info.split(b"\r\n")[3:10] == [
                b"Machine Description: Main: CG 1", b"Station: WXYZ", b"Contact: Ren\xe9", b"Email: d@x",
                b"Phone: 555", b"Comments: g;h", b"Time of Issue: f"], info.split(b"\r\n")[3:10])
            if offset is not None:
                check("offset lines", re.search(rb"\r\nMachine Time: \d\d:\d\d:\d\d\r\nActual Time: \d\d:\d\d:\d\d\r\nTimeOffset: 3725 seconds\.\r\n$", info), repr(info[-90:]))
            names = [i.filename for i in infos]
            base = "C/ProgramData/Kestrane/Tamsolin/"
            common = names.index(base + "Info.txt")
            check("common folder info", z.read(base + "Info.txt") == b"Application: Common Tamsolin Folder\r\nVersion: \r\n")
            relay = [n for n in names if n.startswith(base + "Relay/logs/")]
            expected = [base + "Relay/logs/" + n for n in ("a.log", "caf\u00e9.log", "trace.ARLOG", "old/Unins000.dat")]
            check("mask and unins filter, walk order", relay == expected, relay)
            check("entries follow their folder info", names.index(expected[0]) > common)
            check("entry bytes", z.read(expected[0]) == b"content of a.log")
        unzip = subprocess.run(["unzip", "-t", path], capture_output=True)
        check("unzip -t", unzip.returncode == 0, unzip.stdout[-300:])
        os.remove(path)


def test_exit_1_on_archive_failure():
    backup = OUT + ".bak"
    shutil.move(OUT, backup)
    with open(OUT, "w") as f:
        f.write("not a folder")
    try:
        reg_set("station", "BEFORE")
        code, out = run(["/quiet", "/collect_only", "/station", "S", "/desc", "D"])
        check("archive failure exit 1", code == 1, code)
        check("exit 1 leaves registry", reg_get("station") == "BEFORE", reg_get("station"))
        check("archive failure line", re.search(r"^EFCreateError: Cannot create file .*\r\n$", out, re.M) and out.count("\r\n") == 1, repr(out))
        code, out = run(["/collect_only", "/station", "S", "/desc", "D"])
        check("archive failure logged", "\r\nError creating log archive:Cannot create file" in out, repr(out))
    finally:
        os.remove(OUT)
        shutil.move(backup, OUT)


def test_upload():
    reg_set("ntp", f"127.0.0.1:{silent_port()}")
    reg("add", KEY, "/v", "useproxy", "/t", "REG_DWORD", "/d", "0", "/f")
    with Ftp("customerlogs", "kestrane") as ftp:
        reg_set("ftphost", f"127.0.0.1:{ftp.port}")
        code, out = run(["/station", "UP", "/desc", "CG 2"])
        check("upload exit", code == 0, (code, out))
        check("upload lines", "\r\n\r\nUploading Logs:\r\n" in out and "\r\nConnected to Kestrane FTP.\r\n" in out and out.endswith(
            f"Please contact Kestrane Technical Support at {SUPPORT}\r\n  to notify them that logs have been uploaded.\r\n"), repr(out))
        check("no password on the console", "kestrane" not in out and "PASS" not in out, repr(out))
        path = archive_of(out)
        uploaded = ftp.uploads()
        check("one upload", uploaded == [os.path.basename(path)], uploaded)
        if uploaded:
            with open(path, "rb") as a, open(os.path.join(ftp.folder, uploaded[0]), "rb") as b:
                check("uploaded bytes", a.read() == b.read())
        check("normal end stores", reg_get("station") == "UP" and reg_get("desc") == "CG 2")
        check("user", ftp.users == ["customerlogs"], ftp.users)

        # A site's own password, kept protected; a wrong one fails with 17 and stores nothing.
        store_password("wrongpwd")
        code, out = run(["/station", "NEW", "/desc", "CG 3"])
        check("wrong password exit", code == 17, (code, out))
        check("wrong password lines", out.endswith(f"Failed uploading logs.  You may email them to {SUPPORT} instead.\r\n"), repr(out[-300:]))
        check("wrong password not shown", "wrongpwd" not in out and "PASS" not in out, repr(out))
        check("exit 17 leaves registry", reg_get("station") == "UP" and reg_get("desc") == "CG 2")
        check("password not in clear", "wrongpwd" not in (reg_get("ftppassword") or "wrongpwd"))
    with Ftp("customerlogs", "sitepass") as ftp:
        reg_set("ftphost", f"127.0.0.1:{ftp.port}")
        store_password("sitepass")
        code, out = run(["/quiet", "/station", "UP2", "/desc", "CG"])
        check("stored password upload", code == 0 and out == "" and len(ftp.uploads()) == 1, (code, out, ftp.uploads()))


def test_proxy_upload():
    with Ftp("customerlogs@ftp.support.example.com", "sitepass") as ftp:
        reg_delete_value("ftphost")
        store_password("sitepass")
        code, out = run(["/station", "PX", "/desc", "CG", "/useproxy", f"127.0.0.1:{ftp.port}"])
        check("proxy exit", code == 0, (code, out))
        check("proxy USER user@site", ftp.users == ["customerlogs@ftp.support.example.com"], ftp.users)
        check("proxy upload", len(ftp.uploads()) == 1, ftp.uploads())
        check("proxy stored", reg_get("useproxy") == "0x1" and reg_get("proxyport") == f"0x{ftp.port:x}")


def main():
    reg("delete", ROOT_KEY, "/f")
    # The 32-bit uninstall key must exist for the common folder to be collected.
    reg("add", r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall", "/f")
    reg_set("ntp", f"127.0.0.1:{silent_port()}")  # no run reaches out to a public time server
    os.makedirs(OUT, exist_ok=True)
    tests = (test_usage, test_option_forms, test_info_only_lines, test_missing_site_data,
             test_collect_only_archive, test_exit_1_on_archive_failure, test_upload, test_proxy_upload)
    for test in select_tests(tests, sys.argv[1:]):
        try:
            test()
        except Exception as e:  # one broken test must not hide the others
            check(test.__name__, False, repr(e))
    reg("delete", ROOT_KEY, "/f")
    shutil.rmtree(os.path.join(DATA, "Relay"), ignore_errors=True)
    remove_archives()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
