"""Archives written by TZipWriter under Wine, read back with zipfile and unzip."""
import os
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.environ["OV_SOURCE_DIR"], "tests", "platform"))
from probe_support import Checks, run_probe, select_tests, wine_path  # noqa: E402

UTF8_FLAG = 0x800
PATTERN = b"0123456789 generated log line for a large entry\r\n"


def unzip_test(checks, archive):
    result = subprocess.run(["unzip", "-t", archive], capture_output=True, text=True)
    checks.equal("unzip -t " + os.path.basename(archive), result.returncode, 0, result.stdout + result.stderr)


def basic(checks, work):
    files = {
        "plain.log": b"hello log\r\n" * 1000,
        "empty.ini": b"",
        "locked.log": b"still being written\r\n",
        "random.dat": os.urandom(300000),
        "unicode.log": "\u00fcml\u00e4ut".encode("utf-8"),
    }
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    archive = os.path.join(work, "basic.zip")
    out = run_probe(checks, "zip_writer_probe", "basic", wine_path(archive), wine_path(work))
    checks.true("missing file reported", "missing: Cannot open" in out, out)
    checks.true("broken source reported", "broken: source broke" in out, out)
    checks.true("six entries", "entries: 6" in out, out)
    checks.equal("reported size", f"size: {os.path.getsize(archive)}" in out, True, out)

    z = zipfile.ZipFile(archive)
    checks.equal("comment", z.comment, b"Tamsolin logs")
    expected = [
        ("Info.txt", b"Line one\r\nCaf\xe9\r\n"),
        ("C/ProgramData/Kestrane/plain.log", files["plain.log"]),
        ("C/ProgramData/empty.ini", b""),
        ("C/locked.log", files["locked.log"]),
        ("C/Data/random.dat", files["random.dat"]),
        ("C/\u00dcml\u00e4ut \u6587/unicode.log", files["unicode.log"]),
    ]
    infos = z.infolist()
    checks.equal("entry order and names", [i.filename for i in infos], [n for n, _ in expected])
    for info, (name, data) in zip(infos, expected):
        checks.equal(name + " deflated", info.compress_type, zipfile.ZIP_DEFLATED)
        checks.true(name + " UTF-8 flag", info.flag_bits & UTF8_FLAG, hex(info.flag_bits))
        checks.equal(name + " bytes", z.read(info), data)
        checks.equal(name + " CRC", info.CRC, zlib.crc32(data))
    plain = z.getinfo("C/ProgramData/Kestrane/plain.log")
    mtime = os.path.getmtime(os.path.join(work, "plain.log"))
    import time
    local = time.localtime(mtime)[:5]
    checks.equal("file time (local, DOS)", plain.date_time[:5], local)
    checks.true("compressed", plain.compress_size < plain.file_size // 10, plain.compress_size)
    checks.equal("archive ends with the comment", open(archive, "rb").read()[-13:], b"Tamsolin logs")
    unzip_test(checks, archive)


def many_entries(checks, work):
    archive = os.path.join(work, "many.zip")
    count = 70000  # past the 65535 entries of the classic end record
    out = run_probe(checks, "zip_writer_probe", "many", wine_path(archive), str(count))
    checks.true("all entries written", f"entries: {count}" in out, out)
    z = zipfile.ZipFile(archive)
    names = z.namelist()
    checks.equal("entry count read back", len(names), count)
    checks.equal("last entry", z.read(names[-1]), str(count - 1).encode())
    data = open(archive, "rb").read()
    checks.true("ZIP64 end record", b"PK\x06\x06" in data[-200:] and b"PK\x06\x07" in data[-200:])
    unzip_test(checks, archive)


def large_entry(checks, work):
    archive = os.path.join(work, "large.zip")
    size = (4 << 30) + 123457  # one entry past 4 GiB
    out = run_probe(checks, "zip_writer_probe", "large", wine_path(archive), str(size), timeout=300)
    checks.true("large archive written", "size:" in out, out)
    z = zipfile.ZipFile(archive)
    checks.equal("entries around the large one", z.namelist(), ["before.txt", "big/generated.log", "after.txt"])
    info = z.getinfo("big/generated.log")
    checks.equal("ZIP64 size", info.file_size, size)
    total = 0
    first = b""
    last = b""
    with z.open(info) as f:  # zipfile checks the CRC at the end
        while True:
            block = f.read(1 << 24)
            if not block:
                break
            if not first:
                first = block[:len(PATTERN)]
            total += len(block)
            last = block[-len(PATTERN):]
    checks.equal("large entry read back with its CRC", total, size)
    checks.equal("large entry begins with the pattern", first, PATTERN)
    tail_phase = size % len(PATTERN)
    expected_tail = (PATTERN * 2)[tail_phase:tail_phase + len(PATTERN)]
    checks.equal("large entry ends in phase", last, expected_tail)
    checks.equal("entry after the large one", z.read("after.txt"), b"after\r\n")
    unzip_test(checks, archive)


def main():
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        for case in select_tests((basic, many_entries, large_entry), sys.argv[1:]):
            checks.run(case, work)
    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
