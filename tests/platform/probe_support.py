"""Shared pieces of the Python tests of this folder: checks, probes under Wine, free ports."""
import os
import socket
import subprocess
import traceback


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


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
