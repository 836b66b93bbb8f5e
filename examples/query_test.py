#!/usr/bin/env python3
"""zql_query against the engine-backed loopback test server.

  query_test.py <zql_testsrv_run> <zql_query> [--update]

Each output mode against its golden file in examples/golden/ (--update
writes them anew), the exit statuses, the prompt under a pseudo-terminal
(statements run as their line completes, Ctrl-C cancelling a waiting
statement whose successor then runs at once) and streaming 10^6 rows in
bounded memory.
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")

SETUP = """
CREATE TABLE item (id INTEGER PRIMARY KEY, name VARCHAR(40), price DECIMAL(12,2), pic BLOB);
INSERT INTO item VALUES (1, 'plain', 10.5, x'DEADBEEF');
INSERT INTO item VALUES (2, 'a,comma', NULL, NULL);
INSERT INTO item VALUES (3, 'say "hi"', 1234.75, x'00');
INSERT INTO item VALUES (4, '日本語の名前', 7, NULL);
INSERT INTO item VALUES (5, 'two
lines', 0.25, x'');
"""

QUERIES = """-- the modes print the same rows
SELECT id, name, price, pic FROM item ORDER BY id;
SELECT COUNT(*) AS n FROM item WHERE price IS NULL;
UPDATE item SET price = 10.5 WHERE id = 1;
SELECT id FROM item WHERE id > 100;
"""

MODES = {
    "aligned": [],
    "unaligned": ["-A"],
    "unaligned_sep": ["-A", "-F", ";"],
    "csv": ["--csv"],
    "tuples": ["-t"],
    "quiet_null": ["-q", "--null=(null)"],
}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


class Server:
    def __init__(self, binary, *extra):
        self.p = subprocess.Popen([binary, "--engine", "--idle-ms", "30000", *extra],
                                  stdout=subprocess.PIPE, text=True)
        line = self.p.stdout.readline().split()
        if len(line) != 2:
            raise SystemExit("the test server printed no address")
        self.addr = "%s:%s" % (line[0], line[1])

    def stop(self):
        self.p.kill()
        self.p.wait()


def run(tool, addr, args, stdin_text=None, env=None):
    e = dict(os.environ, ZQL_PASSWORD="x")
    if env:
        e.update(env)
    return subprocess.run([tool, "-S", addr, "-u", "SYSDBA", *args], input=stdin_text,
                          capture_output=True, text=True, env=e, timeout=120)


def strip_times(text):
    return "".join(l for l in text.splitlines(True) if not l.startswith("Time: "))


def modes(server_bin, tool, update):
    srv = Server(server_bin)
    try:
        r = run(tool, srv.addr, ["-q"], SETUP)
        check(r.returncode == 0, "setup: status %d, %s" % (r.returncode, r.stderr))
        for name, args in MODES.items():
            r = run(tool, srv.addr, args, QUERIES)
            got = strip_times(r.stdout) + "-- status %d\n" % r.returncode
            path = os.path.join(GOLDEN, name + ".txt")
            if update:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(got)
                continue
            with open(path, encoding="utf-8") as f:
                want = f.read()
            check(got == want, "mode %s differs from %s:\n%s" % (name, path, got))
        # Statements run as each is complete, before the rest of the input
        # exists: the first result is out while the pipe is still open.
        p = subprocess.Popen([tool, "-S", srv.addr, "-u", "SYSDBA", "-q", "-t", "-A"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, ZQL_PASSWORD="x"))
        p.stdin.write("SELECT 41 + 1 AS a;\n")
        p.stdin.flush()
        ready, _, _ = select.select([p.stdout], [], [], 20)
        check(ready and p.stdout.readline() == "42\n", "a piped statement waited for the end")
        p.stdin.close()
        p.wait(timeout=20)
        # Exit statuses: a failed statement gives 1; --bail stops there.
        r = run(tool, srv.addr, ["-q", "-t", "-A"], "SELECT * FROM nothing_here;\nSELECT 7;\n")
        check(r.returncode == 1 and r.stdout == "7\n", "failed statement: %r" % (r,))
        r = run(tool, srv.addr, ["-q", "-t", "-A", "--bail"],
                "SELECT * FROM nothing_here;\nSELECT 7;\n")
        check(r.returncode == 1 and r.stdout == "", "--bail ran on: %r" % (r,))
        # A value longer than 4,000 characters is printed whole.
        r = run(tool, srv.addr, ["-q", "-t", "-A"], "SELECT printf('%.5000c', 'x');\n")
        check(r.stdout == "x" * 5000 + "\n", "a 5,000-character value was cut")
    finally:
        srv.stop()
    # --help and --version on standard output; a usage error is status 2.
    r = subprocess.run([tool, "--help"], capture_output=True, text=True)
    check(r.returncode == 0 and "usage:" in r.stdout and r.stderr == "", "--help")
    r = subprocess.run([tool, "--version"], capture_output=True, text=True)
    check(r.returncode == 0 and r.stdout.startswith("zql_query (zql) "), "--version")
    r = subprocess.run([tool, "-S", "x", "--bogus"], capture_output=True, text=True)
    check(r.returncode == 2, "an unknown option")
    # A failed login says what each attempt met.
    r = run(tool, "127.0.0.1:1", ["SELECT 1"])
    check(r.returncode == 2 and "DETAIL: " in r.stderr and "127.0.0.1:1" in r.stderr,
          "login failure without its detail: %r" % (r.stderr,))


def read_until(fd, needle, timeout):
    buf = b""
    end = time.monotonic() + timeout
    while needle not in buf:
        left = end - time.monotonic()
        if left <= 0:
            return buf, False
        r, _, _ = select.select([fd], [], [], left)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return buf, False
            if not chunk:
                return buf, False
            buf += chunk
    return buf, True


def prompt(server_bin, tool):
    # Every fetch waits 30 s unless cancelled: the statement after Ctrl-C must
    # not wait for it.
    srv = Server(server_bin, "--slow", "7", "30000")
    home = tempfile.mkdtemp()
    try:
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.update(ZQL_PASSWORD="x", HOME=home, TERM="dumb")
            os.execv(tool, [tool, "-S", srv.addr, "-u", "SYSDBA", "-q"])
        out, ok = read_until(fd, b"zql> ", 20)
        check(ok, "no prompt: %r" % out)
        os.write(fd, b"SELECT 6 * 7\r")
        out, ok = read_until(fd, b"zql-> ", 10)
        check(ok, "no continuation prompt: %r" % out)
        os.write(fd, b"AS answer;\r")
        out, ok = read_until(fd, b"zql> ", 20)
        check(ok and b"42" in out and b"answer" in out, "statement not run: %r" % out)
        # A result larger than one reply needs fetches, which wait.
        os.write(fd, b"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                     b"WHERE x < 200000) SELECT x FROM c;\r")
        # The echo of the whole line: the prompt has taken it.
        read_until(fd, b"FROM c;", 20)
        time.sleep(2)
        t0 = time.monotonic()
        os.kill(pid, signal.SIGINT)
        out, ok = read_until(fd, b"zql> ", 20)
        check(ok and time.monotonic() - t0 < 10, "Ctrl-C did not return to the prompt: %r" % out)
        t0 = time.monotonic()
        os.write(fd, b"SELECT 'after' AS w;\r")
        out, ok = read_until(fd, b"zql> ", 20)
        check(ok and b"after" in out and time.monotonic() - t0 < 10,
              "the statement after the cancel waited: %r" % out)
        # Ctrl-C at the prompt drops what was typed.
        os.write(fd, b"SELECT 'dropped'\r")
        read_until(fd, b"zql-> ", 10)
        os.kill(pid, signal.SIGINT)
        read_until(fd, b"zql> ", 10)
        os.write(fd, b"SELECT 'kept' AS k;\r")
        out, ok = read_until(fd, b"zql> ", 20)
        check(ok and b"kept" in out and b"dropped" not in out, "the typed line stayed: %r" % out)
        os.write(fd, b"\x04")
        _, status = os.waitpid(pid, 0)
        check(os.WIFEXITED(status), "the prompt did not end on Ctrl-D")
        check(os.path.exists(os.path.join(home, ".zql_query_history")), "no history file")
    finally:
        srv.stop()


def streaming(server_bin, tool, rows):
    srv = Server(server_bin)
    try:
        def peak(n):
            env = dict(os.environ, ZQL_PASSWORD="x")
            # Freed blocks are not held back, so the peak is what is in use.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1"
            sql = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                   "WHERE x < %d) SELECT x, 'row ' || x AS t FROM c" % n)
            with open(os.devnull, "w") as null:
                p = subprocess.Popen([tool, "-S", srv.addr, "-u", "SYSDBA", sql], stdout=null,
                                     env=env)
                _, status, usage = os.wait4(p.pid, 0)
            return os.waitstatus_to_exitcode(status), usage.ru_maxrss
        rc_small, small = peak(1000)
        rc_big, big = peak(rows)
        check(rc_small == 0 and rc_big == 0, "streaming statuses %d %d" % (rc_small, rc_big))
        print("peak RSS: %d KiB for 1,000 rows, %d KiB for %d rows" % (small, big, rows))
        check(big - small < 16 * 1024, "memory grew with the rows: %d -> %d KiB" % (small, big))
    finally:
        srv.stop()


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    server_bin, tool = sys.argv[1], sys.argv[2]
    update = "--update" in sys.argv[3:]
    modes(server_bin, tool, update)
    if not update:
        prompt(server_bin, tool)
        streaming(server_bin, tool, 1000000)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("query tool tests passed")


if __name__ == "__main__":
    main()
