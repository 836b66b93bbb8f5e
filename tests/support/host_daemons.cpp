/*
 * Runs external programs as child processes, sets them up from generated files and waits until
 * they can be used. One fork-and-exec helper serves both the long-lived children, whose pid is
 * kept for stopping, and the programs run to their end. The front end, the pty pair and the
 * directory server follow the same path: check that the program and the temporary directory are
 * there, write what the program reads, start it, then poll until its port or path shows up. Each
 * returns an empty string on success and otherwise a reason, often with the log's text.
 */
#include "tests/support/host_daemons.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/sockets.h"

namespace testsupport {

namespace {

// The argument and environment arrays are built before fork, so the child makes only plain system
// calls until execve. That matters when the test has other threads: a lock one of them held at the
// fork would stay locked in the child.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log,
            const std::vector<std::string> &env) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs;
  for (char **e = environ; *e != nullptr; e++) envs.emplace_back(*e);
  // Added behind the inherited variables without replacing any: a name already set is then in the
  // list twice.
  for (const std::string &e : env) envs.push_back(e);
  std::vector<char *> envp;
  // Pointers are taken only once envs is complete, as its growth could move the strings.
  for (const std::string &e : envs) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Appending lets several runs share one log, as the openssl steps do. The close-on-exec flag is
  // not copied by dup2, so descriptors 1 and 2 stay open in the program.
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // Nothing else of the test's: a pipe held open here would keep a reader
    // of the test waiting for its end.
    close_range(3, ~0u, 0);
    // A process group of its own keeps signals sent to the test's group, such as Ctrl-C at a
    // terminal, from reaching the child.
    setpgid(0, 0);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails. The parent already has a valid pid by then, so it sees this
    // as exit status 127, not as a failed spawn. _exit leaves the exit handlers and stdio buffers
    // copied from the test alone.
    _exit(127);
  }
  close(fd);
  return pid;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string openssl(const std::string &dir, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir + "/openssl.log") == 0 ? "" : "openssl " + args[0] + " failed";
}

}  // namespace

// An earlier child is stopped first, since its pid would be lost on overwriting pid_. True means
// that the fork worked, not that the program is ready, which is why callers go on to poll.
bool Daemon::start(const std::vector<std::string> &argv, const std::string &log) {
  stop();
  pid_ = spawn(argv, log, {});
  return pid_ > 0;
}

// The check also reaps a child that has ended. pid_ must then be cleared, because the system may
// give the number to another process, which stop() would signal.
bool Daemon::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Allows about two seconds (200 polls of 10 ms) after SIGTERM, then sends SIGKILL and waits
// without a limit. Calling it again, or with nothing started, does nothing.
void Daemon::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; i++) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    sleep_ms(10);
  }
  kill(pid_, SIGKILL);
  int st = 0;
  waitpid(pid_, &st, 0);
  pid_ = -1;
}

// -1 stands for a log that could not be opened, a failed fork or wait, and death by a signal; a
// program that could not be executed gives 127.
int run_program(const std::vector<std::string> &argv, const std::string &log,
                const std::vector<std::string> &env) {
  pid_t pid = spawn(argv, log, env);
  if (pid <= 0) return -1;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool program_exists(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// Only the sleeps count towards ms, and the first try comes before any sleep: ms 0 tries once, ms
// 100 six times. Each try takes a new socket, since the state of one whose connect failed is
// unspecified.
bool wait_tcp(udint2 port, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    sleep_ms(20);
  }
  return false;
}

bool wait_bound(udint2 port, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only EADDRINUSE counts as taken, not other bind errors; errno is read before close can
    // change it.
    bool taken = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    if (taken) return true;
    sleep_ms(20);
  }
  return false;
}

// access follows symbolic links, so a link counts only once its target exists too.
bool wait_path(const std::string &path, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (access(path.c_str(), F_OK) == 0) return true;
    sleep_ms(20);
  }
  return false;
}

std::string HaproxyFront::start(udint2 backend, int version) {
  const std::string bin = "/usr/sbin/haproxy";
  if (!program_exists(bin)) return "haproxy is not installed";
  if (!dir_.ok()) return "no temporary directory";
  // The port is chosen before the text is built, because the configuration has to name it.
  port_ = closed_port();
  std::string cfg =
      "global\n"
      "  maxconn 64\n"
      "defaults\n"
      "  mode tcp\n"
      "  timeout connect 2s\n"
      "  timeout client 10s\n"
      "  timeout server 10s\n"
      "frontend front\n"
      "  bind 127.0.0.1:" +
      std::to_string(port_) +
      "\n"
      "  default_backend back\n"
      "backend back\n"
      "  server s1 127.0.0.1:" +
      std::to_string(backend) + (version == 2 ? " send-proxy-v2\n" : " send-proxy\n");
  if (!write_file(dir_ / "haproxy.cfg", cfg)) return "cannot write the configuration";
  // -db keeps haproxy in the foreground, so the pid held by d_ is that of the proxy itself.
  if (!d_.start({bin, "-db", "-f", dir_ / "haproxy.cfg"}, dir_ / "haproxy.log"))
    return "haproxy did not start";
  // A probe connection would be forwarded to the back end: wait for the
  // port to be taken instead.
  if (!wait_bound(port_, 5000))
    return "haproxy does not listen: " + read_file(dir_ / "haproxy.log");
  return "";
}

std::string PtyPair::start() {
  const std::string bin = "/usr/bin/socat";
  if (!program_exists(bin)) return "socat is not installed";
  if (!dir_.ok()) return "no temporary directory";
  if (!d_.start({bin, "pty,raw,echo=0,link=" + end_a(), "pty,raw,echo=0,link=" + end_b()},
                dir_ / "socat.log"))
    return "socat did not start";
  if (!wait_path(end_a(), 5000) || !wait_path(end_b(), 5000))
    return "socat made no pty pair: " + read_file(dir_ / "socat.log");
  return "";
}

std::string Slapd::user_dn(const std::string &name) {
  return "uid=" + name + ",ou=people,dc=zql,dc=test";
}

std::string Slapd::url() const { return "ldap://127.0.0.1:" + std::to_string(port_) + "/"; }

// The steps depend on each other: certificates, configuration and tree, the offline load, then the
// server. While err is empty the next certificate step runs; the first failure skips the others
// and is returned with the openssl log. User names go into the DN and the LDIF unescaped, so they
// must be plain.
std::string Slapd::start(const std::vector<std::pair<std::string, std::string>> &users) {
  const std::string slapd = "/usr/sbin/slapd", slapadd = "/usr/sbin/slapadd";
  if (!program_exists(slapd) || !program_exists(slapadd)) return "slapd is not installed";
  if (!dir_.ok()) return "no temporary directory";
  const std::string &d = dir_.path;
  // A CA and a server certificate for the address the tests connect to.
  std::string err =
      openssl(d, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
                  d + "/ca.pem", "-days", "2", "-subj", "/CN=zql test CA"});
  if (err.empty())
    err = openssl(d, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out",
                      d + "/server.csr", "-subj", "/CN=127.0.0.1"});
  if (err.empty() && !write_file(d + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n"))
    err = "cannot write the extension file";
  if (err.empty())
    err = openssl(d, {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                      d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2",
                      "-extfile", d + "/ext.cnf"});
  if (!err.empty()) return err + ": " + read_file(d + "/openssl.log");
  // The mdb back end does not create its directory, so it must be there before slapadd runs.
  mkdir((d + "/db").c_str(), 0700);
  // slapd takes the first access rule that fits, so the userPassword rule has to precede the
  // general one: passwords serve for binding but cannot be read.
  std::string conf =
      "include /etc/ldap/schema/core.schema\n"
      "include /etc/ldap/schema/cosine.schema\n"
      "include /etc/ldap/schema/inetorgperson.schema\n"
      "modulepath /usr/lib/ldap\n"
      "moduleload back_mdb\n"
      "pidfile " +
      d + "/slapd.pid\nargsfile " + d +
      "/slapd.args\n"
      "TLSCACertificateFile " +
      d + "/ca.pem\nTLSCertificateFile " + d + "/server.pem\nTLSCertificateKeyFile " + d +
      "/server.key\n"
      // Also unauthenticated binds (a DN without password), which some
      // directories allow: the library must refuse them itself.
      "allow bind_anon_dn\n"
      "database mdb\n"
      "maxsize 16777216\n"
      "suffix \"dc=zql,dc=test\"\n"
      "rootdn \"cn=admin,dc=zql,dc=test\"\n"
      "directory " +
      d +
      "/db\n"
      "access to attrs=userPassword by anonymous auth by * none\n"
      "access to * by * read\n";
  // Parents come before their children and a blank line ends each entry, so users can simply be
  // appended. inetOrgPerson requires cn and sn, which both repeat the uid.
  std::string ldif =
      "dn: dc=zql,dc=test\nobjectClass: dcObject\nobjectClass: organization\n"
      "dc: zql\no: zql\n\n"
      "dn: ou=people,dc=zql,dc=test\nobjectClass: organizationalUnit\nou: people\n\n";
  for (const auto &u : users)
    ldif += "dn: " + user_dn(u.first) + "\nobjectClass: inetOrgPerson\nuid: " + u.first +
            "\ncn: " + u.first + "\nsn: " + u.first + "\nuserPassword: " + u.second + "\n\n";
  if (!write_file(d + "/slapd.conf", conf) || !write_file(d + "/tree.ldif", ldif))
    return "cannot write the configuration";
  // slapadd writes the database files directly, so it runs to its end before slapd opens them.
  if (run_program({slapadd, "-f", d + "/slapd.conf", "-l", d + "/tree.ldif"}, d + "/slapadd.log") !=
      0)
    return "slapadd failed: " + read_file(d + "/slapadd.log");
  port_ = closed_port();
  // Giving -d at all, even with level 0, keeps slapd from detaching, so stop() reaches the right
  // process.
  if (!d_.start({slapd, "-d", "0", "-f", d + "/slapd.conf", "-h", url()}, d + "/slapd.log"))
    return "slapd did not start";
  if (!wait_tcp(port_, 10000)) return "slapd does not listen: " + read_file(d + "/slapd.log");
  return "";
}

}  // namespace testsupport
