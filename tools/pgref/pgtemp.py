"""A throwaway PostgreSQL 15 cluster for the reference scripts.

psql_tsv(sql) initialises a cluster in a temporary directory (as the
postgres user through runuser when run as root), starts it on a Unix socket
only, without fsync, runs sql through psql -At -F '\\t' and returns psql's
CompletedProcess; the server is stopped and the directory removed after.
conf_lines are appended to postgresql.conf before the start.
"""
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"


def ensure_pg():
    if not os.path.exists(os.path.join(PG_BIN, "postgres")):
        subprocess.run(["apt-get", "install", "-y", "postgresql-15"], check=True)


def psql_tsv(sql, prefix="pgref_", conf_lines=()):
    ensure_pg()
    user = pwd.getpwnam("postgres") if os.geteuid() == 0 else None
    tmp = tempfile.mkdtemp(prefix=prefix)
    os.chmod(tmp, 0o700)
    if user:
        os.chown(tmp, user.pw_uid, user.pw_gid)
    run_as = ["/usr/sbin/runuser", "-u", user.pw_name, "--"] if user else []
    data = os.path.join(tmp, "data")
    log = open(os.path.join(tmp, "log"), "w")
    srv = None
    try:
        subprocess.run(run_as + [f"{PG_BIN}/initdb", "-D", data, "-A", "trust", "-U", "postgres",
                                 "-E", "UTF8", "--locale=C", "--no-sync"],
                       check=True, stdout=log, stderr=log)
        if conf_lines:
            with open(os.path.join(data, "postgresql.conf"), "a") as conf:
                conf.write("".join(line + "\n" for line in conf_lines))
        srv = subprocess.Popen(run_as + [f"{PG_BIN}/postgres", "-D", data, "-k", tmp, "-c",
                                         "listen_addresses=", "-c", "fsync=off", "-p", "5432"],
                               stdout=log, stderr=log)
        sock = os.path.join(tmp, ".s.PGSQL.5432")
        for _ in range(200):
            if os.path.exists(sock):
                break
            time.sleep(0.05)
        time.sleep(0.2)
        return subprocess.run(run_as + [f"{PG_BIN}/psql", "-h", tmp, "-U", "postgres", "-d",
                                        "postgres", "-At", "-F", "\t", "-X", "-q"],
                              input=sql, capture_output=True, text=True)
    finally:
        if srv is not None:
            os.kill(srv.pid, signal.SIGTERM)
            try:
                srv.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(srv.pid, signal.SIGKILL)
                srv.wait()
        log.close()
        shutil.rmtree(tmp, ignore_errors=True)
