"""TSntpClient under Wine against a real time server: chronyd serving its local clock on loopback."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import Checks, free_port, run_probe  # noqa: E402


def answers(port):
    """True once the server replies to a client-mode request."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        request = bytearray(48)
        request[0] = 0x23
        request[40:48] = struct.pack(">II", int(time.time()) + 2208988800, 1)
        try:
            s.sendto(request, ("127.0.0.1", port))
            return len(s.recvfrom(128)[0]) >= 48
        except OSError:
            return False


def main():
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        port = free_port(socket.SOCK_DGRAM)
        conf = os.path.join(work, "chrony.conf")
        with open(conf, "w") as f:
            f.write(f"local stratum 8\nallow 127.0.0.1\nbindaddress 127.0.0.1\nport {port}\ncmdport 0\n"
                    f"pidfile {work}/chronyd.pid\ndriftfile {work}/drift\n")
        # -x: serve the clock, never set it.
        chronyd = subprocess.Popen(["chronyd", "-d", "-x", "-u", "root" if os.geteuid() == 0 else os.getlogin(),
                                    "-f", conf], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.time() + 20
            while time.time() < deadline and not answers(port):
                time.sleep(0.2)

            def real_server(checks):
                out = run_probe(checks, "sntp_client_probe", "127.0.0.1", str(port))
                offset = float(out.split("offset: ")[1].split()[0])
                checks.true("same machine, same clock", abs(offset) < 1.0, offset)
                checks.true("connected event", "event: 1" in out, out)

            def server_gone(checks):
                chronyd.terminate()
                chronyd.wait(timeout=10)
                out = run_probe(checks, "sntp_client_probe", "127.0.0.1", str(port), expect_rc=1)
                took = int(out.split("took ms: ")[1].split()[0])
                checks.true("failure within 2.5 s", took < 2500, took)
                checks.true("failure text", "failed: " in out, out)

            checks.run(real_server)
            checks.run(server_gone)
        finally:
            if chronyd.poll() is None:
                chronyd.terminate()
                chronyd.wait(timeout=10)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
