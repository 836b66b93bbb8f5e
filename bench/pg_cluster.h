// A throwaway PostgreSQL 15 cluster for the benchmarks that measure zql
// against libpq: a temporary directory, a Unix socket there (no TCP), trust
// authentication inside a directory only its owner can enter. Started at
// the first use, stopped by its postmaster's pid at exit. Include only when
// ZQL_BENCH_LIBPQ is defined.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zqlbench {

inline constexpr const char *kPgBin = "/usr/lib/postgresql/15/bin";

// Runs argv (as user when non-null) and waits for it; output to log.
inline bool run(const std::vector<std::string> &argv, const passwd *user, const std::string &log) {
  std::vector<std::string> full;
  if (user) {
    if (access("/usr/sbin/runuser", X_OK) == 0)
      full = {"/usr/sbin/runuser", "-u", user->pw_name, "--"};
    else
      full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->pw_uid),
              "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"};
  }
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char *> args;
  for (auto &a : full) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last line of a log (the directory goes away at exit).
inline std::string tail(const std::string &path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// The cluster; conn() is null (and why() says why) when it could not start.
class Cluster {
 public:
  static Cluster &get() {
    static Cluster c;
    return c;
  }
  PGconn *conn() const { return conn_; }
  const std::string &why() const { return why_; }
  ~Cluster() {
    if (conn_) PQfinish(conn_);
    if (pid_ > 0) {
      kill(pid_, SIGINT);  // fast shutdown
      const std::string pidfile = dir_ + "/data/postmaster.pid";
      for (int i = 0; i < 200 && access(pidfile.c_str(), F_OK) == 0 && kill(pid_, 0) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

 private:
  Cluster() {
    const std::string bin = kPgBin;
    if (access((bin + "/initdb").c_str(), X_OK) != 0 ||
        access((bin + "/pg_ctl").c_str(), X_OK) != 0) {
      why_ = "no PostgreSQL 15 binaries in " + bin;
      return;
    }
    // initdb refuses root: the cluster then belongs to the postgres user.
    const passwd *user = nullptr;
    if (geteuid() == 0) {
      user = getpwnam("postgres");
      if (user == nullptr ||
          (access("/usr/sbin/runuser", X_OK) != 0 && access("/usr/bin/setpriv", X_OK) != 0)) {
        why_ = "running as root without a postgres user and runuser or setpriv";
        return;
      }
    }
    char tmpl[] = "/tmp/zql_bench_pg_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      why_ = "no temporary directory";
      return;
    }
    dir_ = tmpl;
    if (user && chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0) {
      why_ = "cannot hand the temporary directory to postgres";
      return;
    }
    // out: what initdb and pg_ctl print; log: the server's own.
    const std::string data = dir_ + "/data", out = dir_ + "/out", log = dir_ + "/log";
    if (!run({bin + "/initdb", "-D", data, "-U", "bench", "-A", "trust", "-E", "UTF8", "--locale=C",
              "-N"},
             user, out)) {
      why_ = "initdb failed: " + tail(out);
      return;
    }
    {
      std::ofstream conf(data + "/postgresql.conf", std::ios::app);
      conf << "listen_addresses = ''\nunix_socket_directories = '" << dir_ << "'\nfsync = off\n";
      if (!conf) {
        why_ = "cannot write postgresql.conf";
        return;
      }
    }
    if (!run({bin + "/pg_ctl", "-D", data, "-l", log, "-w", "-s", "start"}, user, out)) {
      why_ = "pg_ctl start failed: " + tail(log);
      return;
    }
    std::ifstream pidfile(data + "/postmaster.pid");
    long pid = 0;
    if (!(pidfile >> pid) || pid <= 0) {
      why_ = "no postmaster.pid";
      return;
    }
    pid_ = static_cast<pid_t>(pid);
    const char *keys[] = {"host", "dbname", "user", nullptr};
    const char *vals[] = {dir_.c_str(), "postgres", "bench", nullptr};
    conn_ = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(conn_) != CONNECTION_OK) {
      why_ = std::string("connect failed: ") + PQerrorMessage(conn_);
      return;
    }
  }

 public:
  bool exec(const char *sql) {
    PGresult *res = PQexec(conn_, sql);
    const bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
    if (!ok) why_ = std::string(sql) + ": " + PQerrorMessage(conn_);
    PQclear(res);
    return ok;
  }

 private:
  std::string dir_, why_;
  pid_t pid_ = 0;
  PGconn *conn_ = nullptr;
};

}  // namespace zqlbench
