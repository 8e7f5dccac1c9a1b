"""scripts/run-glprelay against the built tree, in this test's own Wine run: it returns once the
relay takes GLP senders on the TCP port of its settings, and fails, naming the port, when another
program holds that port."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import (BUILD, RELAY, TIMEOUT, Checks, Engine, GlpClient, free_port,  # noqa: E402
                           relay_data, write_settings)

SCRIPT = os.path.join(os.environ["OV_SOURCE_DIR"], "scripts", "run-glprelay")
# ctest may run other tests on this tree at the same time: the script must not build it.
ENV = dict(os.environ, GLPRELAY_NO_BUILD="1", GLPRELAY_BUILD_DIR=BUILD)
DATA = relay_data(os.environ["WINE_RUN_DIR"])

V_LINE = b"V\\6\\1\\\\\r\n"  # the README's line
V_DONE = b"*\r\n*V\\1\\\\\r\n"


def script(*args):
    """The script's exit code and all it printed."""
    result = subprocess.run([SCRIPT, *args], env=ENV, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=300)
    said = (result.stdout + result.stderr).decode("utf-8", "replace")
    print(said, end="")
    return result.returncode, said


def stop_relay():
    """Ends every relay of the run; the exit code of glprelay -STOP (1: none was running)."""
    return subprocess.run([os.environ["WINE_RUN"], RELAY, "-STOP"], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT + 30).returncode


def serves_when_it_returns(checks):
    engine = Engine()
    port = free_port()
    write_settings(DATA, port, engine.port)
    client = None
    try:
        code, said = script()
        checks.equal("the script starts the relay", code, 0, said)
        checks.true("and names its port", f"TCP port {port}," in said, said)
        # One connection, at once and never again: the relay takes it when the script returns.
        try:
            client = GlpClient(port)
        except OSError as error:
            checks.true("the first connection is taken", False, repr(error))
            return
        checks.true("the relay's engine link is up", engine.expect("engine link") is not None,
                    engine.seen)
        checks.equal("the README's line is answered", client.ask(V_LINE, 2), V_DONE)

        code, said = script()
        checks.equal("a second start while it runs fails", code, 1, said)
        checks.true("and says so", "glprelay already runs" in said, said)
    finally:
        if client:
            client.close()
        checks.equal("scripts/run-glprelay -STOP stops it", script("-STOP")[0], 0)
        engine.end()


def port_held_by_another_program(checks):
    """Runs after a start that opened its port: the day's log file already says "TCP Port ...
    was successfully opened." from that one."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        write_settings(DATA, port, free_port())
        try:
            code, said = script()
        finally:
            left = stop_relay()
        checks.true("the script fails", code != 0, said)
        checks.true("naming the port", f"TCP port {port} could not be opened" in said, said)
        checks.true("with the relay's log line", f"Failed opening TCP port {port}." in said, said)
        checks.equal("and leaves no relay running", left, 1)


def main():
    checks = Checks()
    for case in (serves_when_it_returns, port_held_by_another_program):
        checks.run(case)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
