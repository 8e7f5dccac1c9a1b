#!/usr/bin/env python3
"""tracepack's window under Wine and Xvfb, driven from outside its process by
tracepack_driver.exe, against the FTP server and time server of the console collector's test:
the command line, the buttons' states, a walk through the window with real keys, collecting with its
progress bar, uploads that succeed and fail, the proxy fields and the registry at exit, a window
that answers while it collects, and the mouse on the skinned scroll bars of the application list
and the log memo."""

import glob
import os
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tracepackcli_test import (DATA, KEY, OUT, PREFIX, ROOT_KEY, SUPPORT, WINE_ENV, FakeSntp, Ftp,  # noqa: E402
                               check, finish, linux_path, reg, reg_delete_value, reg_get, reg_set, remove_archives,
                               store_password, wine)
from probe_support import (keep_window_evidence, program_log, run_program, screenshot as take_screenshot,  # noqa: E402
                           select_tests)
from scroll_bar_checks import check_scroll_bar  # noqa: E402

WINE_RUN = os.environ["WINE_RUN"]
BUILD = os.environ["OV_BUILD_DIR"]
EXE = os.path.join(BUILD, "logcollect", "tracepack.exe")
DRIVER = os.path.join(BUILD, "tests", "logcollect", "tracepack_driver.exe")
UNINSTALL = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"
APPS = os.path.join(PREFIX, "drive_c", "KestraneApps")
MINIDUMP = os.path.join(PREFIX, "drive_c", "windows", "Minidump")
ID = {"desc": 101, "station": 102, "contact": 103, "email": 104, "phone": 105, "time": 106, "comments": 107,
      "check_proxy": 110, "proxy_host": 111, "port": 112, "ntp": 113, "apps": 120, "collect": 130, "upload": 131,
      "explore": 132, "memo": 140}
VK_SPACE = 0x20
INFO_TEXT = f"Please contact Kestrane Technical Support at {SUPPORT}\\r\\nto notify them that logs have been uploaded."
ERROR_TEXT = f"Failed uploading logs.  You may email them to {SUPPORT} instead."

NAME_OF_ID = {number: name for name, number in ID.items()}
SILENT_COMMANDS = ("type", "mouse", "key", "idle")  # the driver's commands that print nothing when done


def drive(*args, timeout=600):
    code, out, err = run_program([WINE_RUN, DRIVER] + [str(a) for a in args], timeout, WINE_ENV,
                                 os.environ["WINE_RUN_DIR"], f"driver {args}")
    text = out.decode("utf-8", "replace")
    errors = err.decode("utf-8", "replace")
    values = {}
    for line in text.splitlines():
        name, _, value = line.partition("=")
        values[name] = value
    if "error" in values:
        print(f"driver {args}: {values['error']}" + (f" (it saw {values['seen']})" if "seen" in values else ""))
    elif code != 0 or (not values and args[0] not in SILENT_COMMANDS):
        print(f"driver {args}: exit code {code}, output {text[-500:]!r}, errors {errors[-2000:]!r}")
    return values


class Window:
    """One tracepack process with its window shown."""

    def __init__(self, *args):
        log, env = program_log(os.environ["WINE_RUN_DIR"], "tracepack")
        with log:
            self.process = subprocess.Popen([WINE_RUN, EXE] + list(args), stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=log, env=env)
        shown = drive("wait")
        if not check(f"window {args} shown", shown.get("ready") == "1"):
            keep_window_evidence(self.process, f"tracepack {args}", os.environ["WINE_RUN_DIR"], "tracepack.log")
        check(f"window {args} the only one", shown.get("windows") == "1", shown)

    def state(self):
        return drive("state")

    def close(self):
        code = drive("close").get("exit")
        self.process.wait(timeout=60)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.close()


def memo(state):
    return state.get("memo", "").replace("\\r\\n", "\n")


SITE_VALUES = ("station", "desc", "useproxy", "proxyhost", "proxyport")


def site_values_left():
    out = reg("query", KEY) or ""
    names = {line.strip().split(None, 1)[0].lower() for line in out.splitlines() if line.strip()}
    return [name for name in SITE_VALUES if name in names]


def clear_site():
    # A value still there would show up in the next window as if it came from its command line.
    for name in SITE_VALUES:
        reg_delete_value(name)
    left = site_values_left()
    check("site values cleared", not left, left)


def add_app(key, name, version, folder, publisher="Kestrane Technologies"):
    path = UNINSTALL + "\\" + key
    os.makedirs(linux_path(folder), exist_ok=True)
    for value, data in (("Inno Setup: App Path", folder), ("Publisher", publisher), ("DisplayName", name),
                        ("DisplayVersion", version)):
        reg("add", path, "/v", value, "/t", "REG_SZ", "/d", data, "/f")


def four_applications():
    """Two of the maker's programs, the common folder and the minidump folder."""
    reg("add", UNINSTALL, "/f")
    add_app("TamsolinRelay_is1", "Tamsolin GLP Relay", "2.4 build 17", r"C:\KestraneApps\Relay")
    add_app("TamsolinEngine_is1", "Tamsolin Engine", "7.1 build 3", r"C:\KestraneApps\Engine Room")
    add_app("Other_is1", "Someone Else", "1.0", r"C:\KestraneApps\Other", publisher="Other Maker")
    for folder, files in (("Relay", ("relay.log", "settings.ini")), ("Engine Room", ("engine.log", "notes.txt"))):
        for name in files:
            with open(os.path.join(APPS, folder, name), "w") as f:
                f.write("content of " + name)
    os.makedirs(MINIDUMP, exist_ok=True)
    with open(os.path.join(MINIDUMP, "crash.dmp"), "wb") as f:
        f.write(b"MDMP" + bytes(1000))


def no_applications():
    reg("delete", UNINSTALL, "/f")
    shutil.rmtree(MINIDUMP, ignore_errors=True)


def test_command_line():
    clear_site()
    cases = ((["/station=WXYZ", "-DESC=CG1"], "WXYZ", "CG1", "1"),
             (["xstation=a", "-Station=Later Wins", "/desc=x", "+DESC=Main: CG 1"], "Later Wins", "Main: CG 1", "1"),
             (["/station=OnlyStation"], "OnlyStation", "", "0"),
             (["station=NoLeadingChar", "/desc"], "", "", "0"))
    for args, station, desc, collect in cases:
        clear_site()
        with Window(*args) as w:
            s = w.state()
            check(f"{args} station", s.get("station") == station, s.get("station"))
            check(f"{args} desc", s.get("desc") == desc, s.get("desc"))
            check(f"{args} collect enabled", s.get("collect") == collect, s.get("collect"))
            check(f"{args} upload disabled", s.get("upload") == "0")
            check(f"{args} caption", s.get("caption", "").startswith("Tamsolin Log Collector - v1.0 build "),
                  s.get("caption"))
            check(f"{args} time line first", memo(s).startswith("Retrieved actual time from NTP: "), memo(s))


def test_typed_site_data():
    clear_site()
    with Window() as w:
        check("empty fields: collect disabled", w.state().get("collect") == "0")
        drive("type", ID["station"], "   ")
        drive("type", ID["desc"], "Main")
        s = w.state()
        check("blank station keeps collect disabled", s.get("collect") == "0" and s.get("desc") == "Main", s)
        drive("type", ID["station"], "W")
        check("both fields: collect enabled", w.state().get("collect") == "1")
        drive("type", ID["desc"], "\t ")
        check("blank description disables collect", w.state().get("collect") == "0")
        check("closes with 0", w.close() == "0")
    check("typed station stored at exit", reg_get("station") == "W", reg_get("station"))


def test_keyboard_walk():
    """Real keys from a click in the first field on: each site field and Comments typed and left
    with Tab, then Tab through the rest of the window in its visual order and Shift+Tab back; the
    focus after every key and the texts typed at the end. Upload is disabled before a collection,
    Proxy host and Port while the proxy is off: Tab passes over them."""
    clear_site()
    typed = (("desc", "Main Bridge"), ("station", "WXYZ 1"), ("contact", "Ann Lee"),
             ("email", "ann@example.com"), ("phone", "555-0100"), ("time", "14:05"))
    comments = ("Line one", "{return}", "Line two")
    rest = ("collect", "explore", "check_proxy", "ntp", "apps", "memo", "desc")
    back = ("memo", "apps", "ntp", "check_proxy", "explore", "collect", "comments", "time")

    seen_order = []

    def focus_after(*keys):
        seen_order.append(NAME_OF_ID.get(int(drive("keys", *keys).get("focus") or 0), "none"))
        return seen_order[-1]

    with Window() as w:
        ntp = w.state().get("ntp")
        check("a click puts the focus in Machine Description", drive("press", ID["desc"]).get("focus") == str(ID["desc"]))
        walk = [(name, (text,)) for name, text in typed] + [("comments", comments)] + [(name, ()) for name in rest]
        for (name, keys), (next_name, _) in zip(walk, walk[1:]):
            seen = focus_after(*keys, "{tab}")
            if not check(f"Tab from {name} reaches {next_name}", seen == next_name, seen):
                break
        else:  # back from the first field, where the walk came round to
            for at, name in zip(("desc",) + back, back):
                seen = focus_after("{shift+tab}")
                if not check(f"Shift+Tab from {at} reaches {name}", seen == name, seen):
                    break
        print("focus after each Tab, then each Shift+Tab:", " ".join(seen_order))
        s = w.state()
        for name, text in typed:
            check(f"{name} holds what was typed", s.get(name) == text, s.get(name))
        check("Comments holds the two lines", s.get("comments") == "Line one\\r\\nLine two", s.get("comments"))
        check("NTP server untouched", s.get("ntp") == ntp, (s.get("ntp"), ntp))
        screenshot("tracepack_keyboard_walk.png")


def collect(w, seconds=600, hold=False):
    seen = drive("collect", seconds, *(["hold"] if hold else []))
    check("collect clicked", seen.get("clicked") == "1", seen)
    return seen


def test_progress_four_applications():
    four_applications()
    with Window("/station=FOUR", "/desc=CG") as w:
        seen = collect(w)
        s = w.state()
        positions = [int(p) for p in seen.get("positions", "").split(",") if p]
        check("four apps: range 0..120", s.get("progress_max") == "120", s.get("progress_max"))
        check("four apps: ends full", s.get("progress") == "120", s.get("progress"))
        check("four apps: starts at 0 and only grows",
              positions and positions[0] in (0, 120) and positions == sorted(positions) and positions[-1] == 120,
              positions)
        check("four apps: buttons again", s.get("collect") == "1" and s.get("upload") == "1", s)
        text = memo(s)
        check("four apps: log lines", "\nSaving archive in C:\\ProgramData\\Kestrane\\Tamsolin\\tsLogTool\\FOUR CG " in text
              and "\n\nFinished collecting logs!\n" in text and "Adding C:\\KestraneApps\\Engine Room\\engine.log to archive." in text,
              text)
        check("four apps: no box", drive("box", 1).get("error") == "no message box")
        path = latest_archive()
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
        for entry in ("Info.txt", "C/KestraneApps/Relay/Info.txt", "C/KestraneApps/Relay/relay.log",
                      "C/KestraneApps/Engine Room/engine.log", "C/windows/Minidump/crash.dmp"):
            check(f"archive holds {entry}", entry in names, names)
        check("other maker left out", not any("Other" in n for n in names), names)
        screenshot("tracepack_after_collect.png")


def check_folder_window(name):
    """Explorer showed the output folder's window within 60 s; it is ended then, with the desktop's
    process, so the next open in this prefix shows a window of its own."""
    seen = drive("folder", "tsLogTool", 60)
    check(name, seen.get("found") == "1" and "error" not in seen, seen)


def test_open_log_folder():
    with Window() as w:
        drive("folder", "tsLogTool", 0)
        drive("click", ID["explore"])
        check_folder_window("Explorer on the output folder")


def test_progress_no_applications():
    no_applications()
    with Window("/station=NONE", "/desc=CG") as w:
        collect(w)
        s = w.state()
        check("no apps: bar full, not 0..0", s.get("progress_max") == "1" and s.get("progress") == "1", s)
        check("no apps: finished", "\n\nFinished collecting logs!\n" in memo(s), memo(s))
        check("no apps: still running", w.process.poll() is None)
    with zipfile.ZipFile(latest_archive()) as z:
        check("no apps: only the site description", z.namelist() == ["Info.txt"], z.namelist())


def latest_archive():
    archives = sorted(glob.glob(os.path.join(OUT, "*.zip")), key=os.path.getmtime)
    return archives[-1] if archives else None


def test_upload():
    four_applications()
    with Ftp("customerlogs", "sitepass") as ftp:
        reg_set("ftphost", f"127.0.0.1:{ftp.port}")
        store_password("wrongpwd")
        with Window("/station=UP", "/desc=CG 2") as w:
            collect(w)
            archive = latest_archive()
            # Refused: the message in the memo, the error box, the archive kept for a retry, and
            # Explorer on the output folder for mailing it.
            drive("folder", "tsLogTool", 0)
            drive("click", ID["upload"])
            box = drive("box", 120)
            check("refused: error box", box.get("box_caption") == "Error" and box.get("box_text") == ERROR_TEXT, box)
            check("refused: box belongs to the window", box.get("box_owner_is_main") == "1")
            check_folder_window("refused: Explorer on the output folder")
            drive("idle", 30)
            s = w.state()
            check("refused: message in the memo", "Connected to Kestrane FTP." in memo(s)
                  and memo(s).rstrip("\n").split("\n")[-1].startswith("530"), memo(s)[-300:])
            check("refused: upload still possible", s.get("upload") == "1" and os.path.exists(archive), s)
            check("refused: nothing uploaded", ftp.uploads() == [])
            store_password("sitepass")
            drive("click", ID["upload"])
            box = drive("box", 120)
            check("retry: information box", box.get("box_caption") == "Information" and box.get("box_text") == INFO_TEXT, box)
            drive("idle", 30)
            s = w.state()
            check("retry: uploaded", ftp.uploads() == [os.path.basename(archive)], ftp.uploads())
            check("retry: upload disabled again", s.get("upload") == "0" and s.get("collect") == "1", s)
            size = os.path.getsize(archive)
            check("retry: bar over the archive's bytes", s.get("progress_max") == str(size) and s.get("progress") == str(size),
                  (s.get("progress"), s.get("progress_max"), size))
            if ftp.uploads():
                with open(archive, "rb") as a, open(os.path.join(ftp.folder, ftp.uploads()[0]), "rb") as b:
                    check("retry: bytes", a.read() == b.read())


def test_proxy_fields():
    clear_site()
    with Ftp("customerlogs", "sitepass") as ftp:
        reg_set("ftphost", f"127.0.0.1:{ftp.port}")
        store_password("sitepass")
        with Window("/station=PX", "/desc=CG") as w:
            s = w.state()
            check("proxy off at start", s.get("proxyhost_enabled") == "0" and s.get("proxyport_enabled") == "0", s)
            drive("mouse", ID["check_proxy"])
            s = w.state()
            check("mouse turns proxy on", s.get("proxyhost_enabled") == "1" and s.get("proxyport_enabled") == "1", s)
            drive("type", ID["proxy_host"], "gateway.example.com")
            drive("type", ID["port"], "2121")
            drive("mouse", ID["check_proxy"])  # the focus back on the box: off again
            check("mouse turns proxy off", w.state().get("proxyhost_enabled") == "0")
            drive("key", ID["check_proxy"], VK_SPACE)
            check("space turns proxy on", w.state().get("proxyhost_enabled") == "1")
            drive("key", ID["check_proxy"], VK_SPACE)
            check("space turns proxy off", w.state().get("proxyhost_enabled") == "0")
            # Off by keyboard: the upload goes straight to the server, not through the proxy.
            collect(w)
            drive("click", ID["upload"])
            box = drive("box", 120)
            check("direct upload after keyboard toggle", box.get("box_caption") == "Information"
                  and ftp.users == ["customerlogs"], (box, ftp.users))
            drive("idle", 30)
            check("closes with 0", w.close() == "0")
        # Off, with the host and port typed kept for the next time.
        check("registry at exit", (reg_get("useproxy"), reg_get("proxyhost"), reg_get("proxyport")) ==
              ("0x0", "gateway.example.com", "0x849"), (reg_get("useproxy"), reg_get("proxyhost"), reg_get("proxyport")))
        with Window("/station=PX", "/desc=CG") as w:
            drive("mouse", ID["check_proxy"])
            s = w.state()
            check("next run: typed proxy back", (s.get("proxyhost"), s.get("proxyport"), s.get("proxyhost_enabled")) ==
                  ("gateway.example.com", "2121", "1"), s)
            w.close()
        check("registry at exit, proxy on", reg_get("useproxy") == "0x1", reg_get("useproxy"))


def test_responsive_during_big_collection():
    no_applications()
    reg("add", UNINSTALL, "/f")
    add_app("Big_is1", "Big Logs", "1.0", r"C:\KestraneApps\Big")
    block = os.urandom(1 << 16)
    chunk = (block + bytes(1 << 16)) * 32  # 4 MiB, half of it random
    for i in range(50):
        with open(os.path.join(APPS, "Big", f"big{i:02}.log"), "wb") as f:
            f.write(chunk)
    with Window("/station=BIG", "/desc=CG") as w:
        seen = collect(w, 900, hold=True)
        s = w.state()
        check("big: finished", "\n\nFinished collecting logs!\n" in memo(s), memo(s)[-300:])
        check("big: buttons disabled while it ran", seen.get("saw_busy") == "1", seen)
        checks = int(seen.get("repaint_checks", 0))
        check("big: repainted every time it was asked", checks >= 1 and seen.get("repaints") == str(checks), seen)
        check("big: answered within 5 s", int(seen.get("longest_answer_ms", 99999)) < 5000, seen)
        check("big: lines shown while it ran", int(seen.get("held_lines", 0)) >= 3, seen)
        check("big: progress moved on the way", seen.get("held_positions", "") != "", seen)
        positions = [int(p) for p in seen.get("positions", "").split(",") if p]
        check("big: bar ends full", positions[-1:] == [int(s.get("progress_max", -1))], (positions, s.get("progress_max")))
    shutil.rmtree(os.path.join(APPS, "Big"), ignore_errors=True)


def test_responsive_with_many_small_files():
    """Many small files: the work reports lines and progress faster than one memo append a line
    could follow, and the window still answers, paints and shows the lines as they come."""
    no_applications()
    reg("add", UNINSTALL, "/f")
    add_app("Many_is1", "Many Logs", "1.0", r"C:\KestraneApps\Many")
    body = b"05-03-24 14:03:09.123: [ Info      ] packet sent to engine on channel 1 layer 2\r\n" * 24
    names = [f"relay{i:04}.log" for i in range(2000)]
    for name in names:
        with open(os.path.join(APPS, "Many", name), "wb") as f:
            f.write(body)
    with Window("/station=MANY", "/desc=CG") as w:
        # The work held after each short slice of it first: what the window shows in a hold came
        # while the work ran, however fast this machine gets through it. Then it runs free.
        seen = collect(w, 900, hold=True)
        print(f"many, held in slices: {seen.get('holds')} holds, {seen.get('held_lines')} showing new lines,"
              f" bar at {seen.get('held_positions')}")
        s = w.state()
        check("many: finished last", memo(s).endswith("\n\nFinished collecting logs!\n"), memo(s)[-300:])
        check("many: buttons disabled while it ran", seen.get("saw_busy") == "1", seen)
        checks = int(seen.get("repaint_checks", 0))
        check("many: repainted every time it was asked", checks >= 1 and seen.get("repaints") == str(checks), seen)
        check("many: answered within 5 s", int(seen.get("longest_answer_ms", 99999)) < 5000, seen)
        check("many: lines shown while it ran", int(seen.get("held_lines", 0)) >= 3, seen)
        check("many: bar moved while it ran", seen.get("held_positions", "") != "", seen)
        check("many: every line in the memo", all(f"\\Many\\{name} to archive." in memo(s) for name in names))
    with zipfile.ZipFile(latest_archive()) as z:
        packed = {n for n in z.namelist() if n.startswith("C/KestraneApps/Many/")}
    missing = [name for name in names if f"C/KestraneApps/Many/{name}" not in packed]
    check("many: the archive holds every file", not missing, missing[:10])
    shutil.rmtree(os.path.join(APPS, "Many"), ignore_errors=True)


def many_applications(count, logs_each):
    """count of the maker's programs with logs_each small logs each, and the minidump folder: the
    list shows count + 2 rows. One registry import, not a reg.exe run a value."""
    no_applications()
    lines = ["Windows Registry Editor Version 5.00", ""]
    for i in range(count):
        folder = rf"C:\KestraneApps\Scroll{i:02}"
        lines += [f"[{UNINSTALL}\\Scroll{i:02}_is1]".replace("HKLM", "HKEY_LOCAL_MACHINE"),
                  '"Inno Setup: App Path"="%s"' % folder.replace("\\", "\\\\"), '"Publisher"="Kestrane Technologies"',
                  f'"DisplayName"="Scrolled Program {i:02}"', '"DisplayVersion"="1.0"', ""]
        os.makedirs(linux_path(folder), exist_ok=True)
        for n in range(logs_each):
            with open(os.path.join(linux_path(folder), f"run{n:02}.log"), "w") as f:
                f.write(f"log {n} of program {i}\r\n")
    with open(linux_path(r"C:\scroll_apps.reg"), "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    done = wine([r"C:\windows\system32\reg.exe", "import", r"C:\scroll_apps.reg"])
    check("applications imported", done.returncode == 0, done.stderr[-2000:])
    os.makedirs(MINIDUMP, exist_ok=True)


def test_scroll_bars():
    """The mouse on the skinned bars of the application list and of the log memo after a
    collection: wheel, arrows, page area and a thumb drag scroll the view, the screen shows what a
    repaint shows, and the thumb stands where the view is."""
    many_applications(20, 20)
    with Window("/station=SCROLL", "/desc=CG") as w:
        collect(w)
        check("scroll: collected", "\n\nFinished collecting logs!\n" in memo(w.state()))
        # The focus in a field away from both views: no caret in the memo (the wheel goes to the
        # window under the pointer, whatever has the focus).
        drive("mouse", ID["desc"])
        for view, control in (("applist", ID["apps"]), ("memo", ID["memo"])):
            check_scroll_bar(check, lambda action, start, evidence, bmp: drive(
                "scroll", control, action, start, evidence, *([bmp] if bmp else [])), view)
    no_applications()
    shutil.rmtree(APPS, ignore_errors=True)


def screenshot(name):
    """A picture of the display for a person to look at: evidence, never a check of its own."""
    path = os.path.join(BUILD, name)
    why = take_screenshot(os.environ["WINE_RUN_DIR"], path)
    print(f"screenshot not taken: {why}" if why else f"screenshot: {path}")


def main():
    reg("delete", ROOT_KEY, "/f")
    time_server = FakeSntp(0)
    reg_set("ntp", f"127.0.0.1:{time_server.port}")
    os.makedirs(OUT, exist_ok=True)
    try:
        tests = (test_command_line, test_typed_site_data, test_keyboard_walk, test_open_log_folder,
                 test_progress_four_applications, test_progress_no_applications, test_upload, test_proxy_fields,
                 test_responsive_during_big_collection, test_responsive_with_many_small_files, test_scroll_bars)
        for test in select_tests(tests, sys.argv[1:]):
            print(f"--- {test.__name__}", flush=True)
            try:
                test()
            except Exception as e:  # one broken test must not hide the others
                check(test.__name__, False, repr(e))
    finally:
        time_server.close()
        reg("delete", ROOT_KEY, "/f")
        reg("delete", UNINSTALL, "/f")
        shutil.rmtree(APPS, ignore_errors=True)
        shutil.rmtree(MINIDUMP, ignore_errors=True)
        remove_archives()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
