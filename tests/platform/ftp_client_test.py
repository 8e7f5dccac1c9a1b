"""TFtpClient under Wine against a real FTP server (pyftpdlib) on loopback."""
import logging
import os
import socket
import sys
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import Checks, free_port, run_probe, wine_path  # noqa: E402

USER = "customerlogs"
PASSWORD = "pwsecret"
FOLDER = "/Customer Logs/Sites/tsLog"
SITE = "ftp.example.com"


class RecordingHandler(FTPHandler):
    """Keeps the commands it receives (passwords masked) for the checks."""
    commands = []
    auth_failed_timeout = 0.1

    def pre_process_command(self, line, cmd, arg):
        self.commands.append("PASS ***" if cmd == "PASS" else line)
        super().pre_process_command(line, cmd, arg)


class UserSiteProxyHandler(RecordingHandler):
    """Stands in for a proxy that takes USER user@site: records the site, serves itself."""
    commands = []
    sites = []

    def ftp_USER(self, line):
        user, _, site = line.partition("@")
        self.sites.append(site)
        return super().ftp_USER(user)


def start_servers(home):
    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, home, perm="elradfmwMT")
    servers = []
    for handler in (RecordingHandler, UserSiteProxyHandler):
        handler.authorizer = authorizer
        port = free_port()
        servers.append((FTPServer(("127.0.0.1", port), handler), port))
    # Both servers share pyftpdlib's one I/O loop; one thread runs it.
    thread = threading.Thread(target=servers[0][0].serve_forever, kwargs={"timeout": 0.05}, daemon=True)
    thread.start()
    return servers


def serve_once(handle):
    """Listens on a free loopback port and hands the one connection it accepts to handle; the
    port and the thread are returned."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        with listener:
            connection, _ = listener.accept()
            with connection:
                handle(connection)

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return listener.getsockname()[1], thread


def endless_server(first, repeated):
    """Sends first, then repeated until the client hangs up; the port and the thread are
    returned."""

    def handle(connection):
        try:
            connection.sendall(first)
            for _ in range(200000):  # 200 000 lines: far beyond any reply
                connection.sendall(repeated)
        except OSError:
            pass

    return serve_once(handle)


def scripted_server(answers):
    """Serves one connection: a greeting, then for each command the answer its verb has in
    answers ("200 OK" otherwise; a function gives the answer and may send first); the port is
    returned."""

    def handle(connection):
        with connection.makefile("rb") as commands:
            connection.sendall(b"220 Ready\r\n")
            for line in commands:
                verb = line.split()[0].decode() if line.split() else ""
                answer = answers.get(verb, b"200 OK")
                if callable(answer):
                    answer = answer(connection)
                connection.sendall(answer + b"\r\n")
                if verb == "QUIT":
                    break

    return serve_once(handle)[0]


def upload(checks, port, passwords, local, remote, folder=FOLDER, proxy=None, expect_rc=0):
    args = ["127.0.0.1" if proxy is None else SITE, str(port), USER, passwords, folder, wine_path(local), remote]
    if proxy is not None:
        args += ["127.0.0.1", str(proxy)]
    out = run_probe(checks, "ftp_client_probe", *args, expect_rc=expect_rc)
    checks.true("the password never shows", PASSWORD not in out and "PASS" not in out, out)
    checks.true("disconnected at the end", out.strip().endswith("connected: 0"), out)
    return out


def main():
    logging.basicConfig(level=logging.WARNING)
    checks = Checks()
    with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as work:
        target = os.path.join(home, "Customer Logs", "Sites", "tsLog")
        os.makedirs(target)
        (server, port), (_, proxy_port) = start_servers(home)
        local = os.path.join(work, "archive.zip")
        data = os.urandom(5 * 1024 * 1024 + 17)
        with open(local, "wb") as f:
            f.write(data)

        def plain_upload(checks):
            out = upload(checks, port, PASSWORD, local, "WXYZ Main.zip")
            with open(os.path.join(target, "WXYZ Main.zip"), "rb") as f:
                checks.true("uploaded bytes identical", f.read() == data)
            checks.true("connected event", "event: connected" in out, out)
            checks.true("status texts", "status: Connected." in out and "status: Disconnected." in out, out)
            checks.true("work begin is the size", f"work begin: {len(data)}" in out, out)
            checks.true("work ends at the size", f"work last: {len(data)}" in out, out)
            cmds = RecordingHandler.commands
            checks.true("binary, passive, store, quit",
                        all(c in cmds for c in ("TYPE I", "PASV", "STOR WXYZ Main.zip", "QUIT")), cmds)
            checks.true("password masked in the server's record", "PASS ***" in cmds)

        def wrong_password(checks):
            before = set(os.listdir(target))
            out = upload(checks, port, "wrongpwd", local, "wrong.zip", expect_rc=1)
            checks.true("login refused with the server's reply", "failed: 530" in out, out)
            checks.equal("nothing stored", set(os.listdir(target)), before)

        def retry_after_failure(checks):
            out = upload(checks, port, "wrongpwd," + PASSWORD, local, "retry.zip")
            checks.true("first attempt failed, second uploaded", out.index("failed: 530") < out.index("uploaded"), out)
            with open(os.path.join(target, "retry.zip"), "rb") as f:
                checks.true("retried upload identical", f.read() == data)

        def missing_folder(checks):
            out = upload(checks, port, PASSWORD, local, "x.zip", folder="/No Such Folder", expect_rc=1)
            checks.true("change of folder refused", "failed: 550" in out, out)

        def missing_local_file(checks):
            out = upload(checks, port, PASSWORD, os.path.join(work, "none.zip"), "none.zip", expect_rc=1)
            checks.true("local file reported", "failed: Cannot open" in out, out)

        def refused_connection(checks):
            out = upload(checks, free_port(), PASSWORD, local, "x.zip", expect_rc=1)
            checks.true("connection refused reported", "failed: Cannot connect to 127.0.0.1" in out, out)

        def user_site_proxy(checks):
            UserSiteProxyHandler.sites.clear()
            out = upload(checks, 21, PASSWORD, local, "proxied.zip", proxy=proxy_port)
            checks.true("USER user@site sent to the proxy",
                        f"USER {USER}@{SITE}" in UserSiteProxyHandler.commands, UserSiteProxyHandler.commands)
            checks.equal("site seen by the proxy", UserSiteProxyHandler.sites, [SITE])
            with open(os.path.join(target, "proxied.zip"), "rb") as f:
                checks.true("proxied upload identical", f.read() == data)
            checks.true("site name not resolved", f"Resolving hostname {SITE}" not in out, out)
            UserSiteProxyHandler.sites.clear()
            upload(checks, 2121, PASSWORD, local, "proxied2.zip", proxy=proxy_port)
            checks.equal("target port added when not 21", UserSiteProxyHandler.sites, [SITE + ":2121"])

        def endless_replies(checks):
            # A multi-line reply that never ends, and "120" replies without end.
            for first, repeated in ((b"220-Welcome\r\n", b" and more\r\n"), (b"", b"120 Soon\r\n")):
                server_port, thread = endless_server(first, repeated)
                out = upload(checks, server_port, PASSWORD, local, "x.zip", expect_rc=1)
                checks.true("reply too long", "failed: The server's reply is too long." in out, out)
                thread.join(30)
                checks.true("the server was left", not thread.is_alive())

        def bare_passive_answer(checks):
            server_port = scripted_server({"USER": b"230 In", "PASV": b"227"})
            out = upload(checks, server_port, PASSWORD, local, "x.zip", expect_rc=1)
            checks.true("bare 227 refused",
                        "failed: The server's passive mode answer is not valid: 227" in out, out)

        def endless_data_after_upload(checks):
            # The server reads the upload, then sends on the data connection without end.
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            data_port = data_listener.getsockname()[1]
            sent = [0]

            def store(control):
                control.sendall(b"150 Go ahead\r\n")
                data, _ = data_listener.accept()
                with data:
                    while data.recv(65536):
                        pass
                    try:
                        while sent[0] < 256 * 1024 * 1024:
                            sent[0] += data.send(b"x" * 65536)
                    except OSError:
                        pass
                return b"226 Stored"

            pasv = f"227 Entering Passive Mode (127,0,0,1,{data_port // 256},{data_port % 256})".encode()
            server_port = scripted_server({"USER": b"230 In", "PASV": pasv, "STOR": store})
            out = upload(checks, server_port, PASSWORD, local, "x.zip")
            checks.true("uploaded", "uploaded" in out, out)
            checks.true("the client stopped reading", sent[0] < 64 * 1024 * 1024, sent[0])
            data_listener.close()

        for case in (plain_upload, wrong_password, retry_after_failure, missing_folder, missing_local_file,
                     refused_connection, user_site_proxy, endless_replies, bare_passive_answer,
                     endless_data_after_upload):
            checks.run(case)
        server.close_all()
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
