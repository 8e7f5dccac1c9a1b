"""The engine simulator under Wine, spoken to in framed XML packets from here: replies and
refusals, no answer to a clear, registration, and going away and coming back on its port."""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay_support import Checks, Engine, frame, read_frame  # noqa: E402


def glp(subtype, body=""):
    return frame(f'<packet type="glp" subtype="{subtype}">{body}</packet>')


def ended(sock):
    try:
        return sock.recv(16) == b""
    except ConnectionResetError:
        return True


def read_page(take):
    return glp("readpage", f"<takeid>{take}</takeid><repeatedread>0</repeatedread>")


def replies_and_refusals(checks):
    engine = Engine("--refuse=takeid=13", "--refuse-every=4")
    try:
        sock = socket.create_connection(("127.0.0.1", engine.port), timeout=60)
        cases = [  # (packet, reply subtype, reply text); the fourth reply is refused by count
            (read_page(5), "1", "readpage done"),
            (read_page(13), "0", "Take 13 does not exist"),
            (glp("sequp"), "1", "sequp done"),
            (glp("trigger", "<data>go</data>"), "0", "Command trigger refused"),
            (glp("readguid", "<guid>{AB}</guid>"), "1", "readguid done"),
        ]
        for packet, subtype, text in cases:
            sock.sendall(packet)
            reply = read_frame(sock)
            checks.true(f"reply to {packet[12:60]!r}",
                        f'type="reply" subtype="{subtype}"' in reply and f"<reply>{text}</reply>" in reply,
                        reply)
        # A clear, a registration and a keep-alive get no answer: the next reply is the read's.
        sock.sendall(glp("clear", "<channel>0</channel>") + frame('<packet type="glpx" subtype="register"/>')
                     + frame('<packet type="noop"/>') + read_page(7))
        checks.true("nothing answers a clear", "<reply>readpage done</reply>" in read_frame(sock))
        engine.send("count")
        checks.equal("counted", engine.expect("packets"), "packets 6 refused 2")
        logged = engine.seen
        checks.true("each packet logged", "glp readpage takeid=13 repeatedread=0 -> reply 0 Take 13 does not exist"
                    in logged and "glp clear channel=0 -> no reply" in logged and "glpx register" in logged,
                    logged)
        sock.close()
    finally:
        engine.end()


def goes_away_and_comes_back(checks):
    engine = Engine("--quiet")
    try:
        sock = socket.create_connection(("127.0.0.1", engine.port), timeout=60)
        engine.send("stop")
        checks.true("stopped", engine.expect("stopped") is not None)
        checks.true("its connections end", ended(sock))
        try:
            socket.create_connection(("127.0.0.1", engine.port), timeout=10).close()
            checks.true("no listener while stopped", False)
        except OSError:
            pass
        engine.send("start")
        checks.equal("listens on its port again", engine.expect("listening on"),
                     f"listening on 127.0.0.1:{engine.port}")
        again = socket.create_connection(("127.0.0.1", engine.port), timeout=60)
        again.sendall(read_page(5))
        checks.true("answers again", "readpage done" in read_frame(again))
        again.close()
    finally:
        checks.equal("quit ends it", engine.end(), 0)


def names_the_engine_link(checks):
    """The link beside a registered one is named the engine link, whichever came first; a link
    that registers is not."""
    engine = Engine()
    register = frame('<packet type="glpx" subtype="register"/>')
    try:
        def link():
            sock = socket.create_connection(("127.0.0.1", engine.port), timeout=60)
            return sock, engine.expect("connected ").split()[1]
        first, first_address = link()
        update, _ = link()
        update.sendall(register)
        checks.equal("the link that came before the registration",
                     engine.expect("engine link"), f"engine link {first_address}")
        first.close()
        checks.true("it goes", engine.expect(f"disconnected {first_address}") is not None)
        second, second_address = link()
        checks.equal("a link that comes after it", engine.expect("engine link"),
                     f"engine link {second_address}")
        update.close()
        engine.expect("disconnected")
        alone, _ = link()
        alone.sendall(register)
        engine.send("count")
        engine.expect("packets")
        checks.equal("only those", [line for line in engine.seen if line.startswith("engine link")],
                     [f"engine link {first_address}", f"engine link {second_address}"])
        for sock in (second, alone):
            sock.close()
    finally:
        engine.end()


def main():
    checks = Checks()
    for case in (replies_and_refusals, goes_away_and_comes_back, names_the_engine_link):
        checks.run(case)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
