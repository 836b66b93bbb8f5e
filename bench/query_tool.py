#!/usr/bin/env python3
"""zql_query printing 10^6 rows as CSV to /dev/null, against sqlite3 -csv and
psql --csv printing the same rows.

  query_tool.py <zql_testsrv_run> <zql_query> [runs]

One table of 10^6 rows (an integer and a text of 10 to 16 characters) is
made in an SQLite file, which the engine-backed loopback test server serves
to zql_query and sqlite3 reads itself, and in a temporary postgresql-15
cluster (a unix socket only; as the postgres user when run as root). Each
run times the three programs back to back, the order turning, and reads
their wall time, CPU time (user + system) and peak RSS from wait4; the
medians over the runs and the range of the ratios are printed.
"""
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROWS = 1000000
BIN = "/usr/lib/postgresql/15/bin"
QUERY = "SELECT id, name FROM t ORDER BY id"
EXTRA = os.environ.get("ZQL_QUERY_ARGS", "").split()


def cpu_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(cmd, env=None, stdin=None):
    with open(os.devnull, "w") as null:
        t0 = time.monotonic()
        p = subprocess.Popen(cmd, stdout=null, stdin=stdin, env=env)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("failed: %s" % " ".join(cmd))
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    server_bin, tool = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    tmp = tempfile.mkdtemp(prefix="query_bench.")
    root = os.geteuid() == 0
    as_pg = ["runuser", "-u", "postgres", "--"] if root else []
    if root:
        shutil.chown(tmp, "postgres")
        os.chmod(tmp, 0o755)
    db = os.path.join(tmp, "rows.db")
    c = sqlite3.connect(db)
    c.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))")
    c.executemany("INSERT INTO t VALUES (?, ?)", ((i, "name %d" % i) for i in range(1, ROWS + 1)))
    c.commit()
    c.close()
    data = os.path.join(tmp, "pg")
    srv = None
    try:
        subprocess.run(as_pg + [BIN + "/initdb", "-D", data, "-A", "trust", "-U", "ref",
                                "--no-sync", "-E", "UTF8", "--locale=C"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(as_pg + [BIN + "/pg_ctl", "-D", data, "-w", "-s", "-l",
                                os.path.join(tmp, "log"), "-o",
                                "-c listen_addresses='' -k " + tmp + " -c fsync=off", "start"],
                       check=True)
        psql = as_pg + ["psql", "-X", "-q", "-h", tmp, "-U", "ref", "-d", "postgres"]
        subprocess.run(psql + ["-v", "ON_ERROR_STOP=1"],
                       input="CREATE TABLE t (id integer PRIMARY KEY, name varchar(20));\n"
                       "INSERT INTO t SELECT i, 'name ' || i FROM generate_series(1, %d) i;\n"
                       "VACUUM ANALYZE t;\n" % ROWS, text=True, check=True,
                       stdout=subprocess.DEVNULL)
        srv = subprocess.Popen([server_bin, "--engine", "--db", db, "--idle-ms", "600000"],
                               stdout=subprocess.PIPE, text=True)
        host, port = srv.stdout.readline().split()
        env = dict(os.environ, ZQL_PASSWORD="bench")
        cmds = {
            "zql_query": ([tool, "-S", "%s:%s" % (host, port), "-u", "SYSDBA", "--csv"] + EXTRA + [QUERY],
                          env),
            "sqlite3": (["sqlite3", "-csv", "-header", db, QUERY], None),
            "psql": (psql + ["--csv", "-c", QUERY], None),
        }
        names = list(cmds)
        res = {n: [] for n in names}
        server_cpu = []
        measure(*cmds["zql_query"])  # the server's file in the page cache
        for r in range(runs):
            order = names[r % 3:] + names[:r % 3]
            for n in order:
                before = cpu_of(srv.pid)
                res[n].append(measure(*cmds[n]))
                if n == "zql_query":
                    server_cpu.append(cpu_of(srv.pid) - before)
        print("load average: %.1f %.1f %.1f" % os.getloadavg())
        print("%-10s %10s %10s %10s" % ("program", "wall s", "CPU s", "peak MB"))
        for n in names:
            w = statistics.median(x[0] for x in res[n])
            cpu = statistics.median(x[1] for x in res[n])
            mem = max(x[2] for x in res[n])
            print("%-10s %10.3f %10.3f %10.1f" % (n, w, cpu, mem))
        print("the test server's CPU during zql_query: median %.3f s" %
              statistics.median(server_cpu))
        for ref in ("sqlite3", "psql"):
            for k, what in ((0, "wall"), (1, "CPU")):
                ratios = [res[ref][i][k] / res["zql_query"][i][k] for i in range(runs)]
                print("%s / zql_query %s: median %.2f (%.2f-%.2f)" %
                      (ref, what, statistics.median(ratios), min(ratios), max(ratios)))
    finally:
        if srv:
            srv.kill()
            srv.wait()
        subprocess.run(as_pg + [BIN + "/pg_ctl", "-D", data, "-s", "-m", "immediate", "stop"],
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
