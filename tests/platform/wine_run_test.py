"""tools/wine-run starts the Wine processes of a run with address randomization off: this Wine has
no preloader, and a heap placed at random can take the address Wine maps at start."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "relayapp"))
from probe_support import Checks  # noqa: E402
from relay_support import Engine  # noqa: E402

ADDR_NO_RANDOMIZE = 0x0040000


def wine_processes(prefix):
    """(pid, command line, personality) of every Linux process of the run's Wine: a Wine binary
    whose environment names the run's prefix."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            binary = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
            with open(f"/proc/{entry}/environ", "rb") as f:
                environment = f.read().split(b"\0")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
            with open(f"/proc/{entry}/personality") as f:
                flags = int(f.read(), 16)
        except OSError:  # ended meanwhile
            continue
        if binary.startswith("wine") and b"WINEPREFIX=" + prefix.encode() in environment:
            found.append((int(entry), command, flags))
    return found


def program_and_its_run(checks):
    # A program of ours that stays until told to quit, beside the processes its run started.
    engine = Engine("--quiet")
    try:
        processes = wine_processes(os.path.join(os.environ["WINE_RUN_DIR"], "prefix"))
    finally:
        engine.end()
    checks.true("the program is among them", any("engine_simulator.exe" in command for _, command, _ in processes),
                processes)
    # Besides it at least the wineserver and the services.
    checks.true("the run's Wine processes found", len(processes) >= 3, processes)
    for pid, command, flags in processes:
        checks.true(f"{command} runs with ADDR_NO_RANDOMIZE", flags & ADDR_NO_RANDOMIZE, (pid, hex(flags)))


def main():
    checks = Checks()
    checks.run(program_and_its_run)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
