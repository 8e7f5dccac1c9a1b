"""A time server on loopback for the collectors' tests and benchmarks."""

import socket
import struct
import threading
import time


class FakeSntp:
    """Answers every request with this machine's clock moved by a fixed offset."""

    def __init__(self, offset):
        self.offset = offset
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            if len(data) < 48:
                continue
            now = time.time() + 2208988800 + self.offset
            ts = struct.pack("!II", int(now), int((now % 1) * 2**32))
            reply = bytes([0x24, 2, 0, 0]) + bytes(12) + ts + data[40:48] + ts + ts
            self.sock.sendto(reply, peer)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()
