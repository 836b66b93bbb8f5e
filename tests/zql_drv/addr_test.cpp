// Address texts, service address lists and the choice of a connection's
// list (service file, remap, per-connection directory, IPC).
#include <string.h>

#include <filesystem>
#include <fstream>

#include "drv_fixture.h"
#include "zql/src/net/zql_svr_addr.h"

namespace {

using drvtest::DrvFixture;

// host and port are compared only when rc is 70000, so the "" and 0 in failing rows are fillers
// and promise nothing about what a failed parse leaves behind.
struct parse_case {
  const char *text;
  sdint4 rc;
  const char *host;
  sdint4 port;
};

TEST(ResolveIpPort, TextsGiveHostAndPortOrFail) {
  // These strings must outlive the table below, which keeps only their c_str() pointers. The 64
  // and 65 character hosts sit on either side of the length limit, once bare and once in brackets.
  const std::string h64(64, 'h'), h65(65, 'h');
  const std::string b64 = "[" + h64 + "]:1", b65 = "[" + h65 + "]";
  const parse_case cases[] = {
      {"host", 70000, "host", -1},
      {"host:1234", 70000, "host", 1234},
      {"host:", -70064, "", 0},
      {"host:12a", -70064, "", 0},
      {"host:123456", -70064, "", 0},
      {"host:99999", -70064, "", 0},  // five digits but no 16-bit port
      {"host:1234  ", 70000, "host", 1234},
      {"[fe80::1]:5237", 70000, "fe80::1", 5237},
      {"[fe80::1]", 70000, "fe80::1", -1},
      {"[fe80::1] :5237", -70064, "", 0},
      {"[fe80::1]x", -70064, "", 0},
      {"[fe80::1", -70064, "", 0},
      {"[]:5236", -70064, "", 0},
      {"fe80::1", -70064, "", 0},
      {"  host  ", 70000, "host", -1},
      {"host :5236", 70000, "host ", 5236},
      {"   ", -70064, "", 0},
      {":5236", -70064, "", 0},
      {"10.0.0.1:65535", 70000, "10.0.0.1", 65535},  // a real port, not "none"
      {h64.c_str(), 70000, h64.c_str(), -1},
      {h65.c_str(), -70064, "", 0},
      {b64.c_str(), 70000, h64.c_str(), 1},
      {b65.c_str(), -70064, "", 0},
  };
  for (const auto &c : cases) {
    // Two bytes over ZQL_IP_HOST_MAX leave room for a host one character too long plus its NUL, so
    // such a host is refused for its length and not for want of buffer.
    char host[ZQL_IP_HOST_MAX + 2] = "";
    // No row that succeeds expects port 7, so a parse that forgot to write the port would show.
    sdint4 port = 7;
    sdint4 rc = zql_resolve_ip_port(c.text, (sdint4)strlen(c.text), host, sizeof host, &port);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 70000) {
      EXPECT_STREQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  char host[8];
  sdint4 port;
  // Length 0 counts as an empty text, although readable characters stand at the pointer.
  EXPECT_EQ(zql_resolve_ip_port("host", 0, host, sizeof host, &port), -70064);
  // The length bounds the text: no NUL needed, bytes after it unread.
  EXPECT_EQ(zql_resolve_ip_port("ab:12xyz", 5, host, sizeof host, &port), 70000);
  // Five bytes of "ab:12xyz" are "ab:12"; reading on to the x would have made the port invalid.
  EXPECT_STREQ(host, "ab");
  EXPECT_EQ(port, 12);
  // A host longer than the caller's buffer is refused, never cut.
  EXPECT_EQ(zql_resolve_ip_port("longhostname", 12, host, sizeof host, &port), -70064);
}

// Gives host:port in list order. Hosts are stored without their brackets, so "[::1]:7" comes out
// as "::1:7".
std::vector<std::string> entries(const svc_addr_list &l) {
  std::vector<std::string> v;
  for (udint4 i = 0; i < l.count; i++)
    v.push_back(std::string(l.entries[i].host) + ":" + std::to_string(l.entries[i].port));
  return v;
}

TEST(ServiceAddressText, SplitsAtCommasInOrder) {
  // A bad item stops the parse but keeps what came before it: "a:1,x:1a,c" leaves a:1 and never
  // reaches c. An empty item between two commas is an error, while one trailing comma is accepted.
  struct svc_case {
    const char *text;
    sdint4 rc;
    std::vector<std::string> want;  // what the list holds afterwards
  } cases[] = {
      {"a:1,b:2,c", 70000, {"a:1", "b:2", "c:5236"}},
      {"a:1,,b", -70064, {"a:1"}},
      {"a:1,", 70000, {"a:1"}},
      {"a:1,x:1a,c", -70064, {"a:1"}},
      {"[::1]:7,host", 70000, {"::1:7", "host:5236"}},
      {"", -70064, {}},
  };
  for (const auto &c : cases) {
    svc_addr_list l;
    zql_init_con_svc(&l);
    conf_svc_node node{};
    // The cast only satisfies the field's type. The texts are string literals, so the parser must
    // not write into them.
    node.svr_list = const_cast<char *>(c.text);
    EXPECT_EQ(zql_deal_conf_ip_strs(&l, &node, 5236), c.rc) << c.text;
    EXPECT_EQ(entries(l), c.want) << c.text;
    zql_reset_con_svc(&l);
  }
}

TEST(ServiceAddressText, ArrayGrowsByTwoWithZeroedMarksAndResetsInline) {
  svc_addr_list l;
  zql_init_con_svc(&l);
  EXPECT_EQ(l.cap, 2u);
  // Capacity after each insert: two entries fit inline, then the third, fifth and seventh inserts
  // find the array full and add two places each, giving 4, 6 and 8.
  const std::vector<udint4> caps = {2, 2, 4, 4, 6, 6, 8};
  for (size_t i = 0; i < caps.size(); i++) {
    if (i > 0) l.marks[i - 1] = 1;  // an old mark must not reach the new block
    std::string h = "h" + std::to_string(i);
    // Odd entries bring their own port and even ones ZQL_NO_PORT, which takes the default. Hence
    // h3:3 but h4:5236 in the checks after the loop.
    ASSERT_EQ(zql_set_ip_info(&l, h.c_str(), i % 2 ? (sdint4)i : ZQL_NO_PORT, 5236), 70000);
    EXPECT_EQ(l.cap, caps[i]);
    EXPECT_EQ(l.count, i + 1);
    if (l.cap > 2) {  // marks follow entries
      EXPECT_EQ(l.marks, (udbyte *)(l.entries + l.cap));
    }
    // Marks are checked only on the inserts that grew the array, as at i = 2 where 2 becomes 4.
    // Between growths the 1 set above may rightly still be there.
    if (caps[i] != (i ? caps[i - 1] : 2)) {
      for (udint4 m = 0; m < l.cap; m++) EXPECT_EQ(l.marks[m], 0) << i << " " << m;
    }
  }
  EXPECT_EQ(entries(l)[3], "h3:3");
  EXPECT_EQ(entries(l)[4], "h4:5236");
  zql_reset_con_svc(&l);
  // After a reset the list is back on its inline arrays and can be filled again without a new
  // init, as the call with the empty host does.
  EXPECT_EQ(l.entries, l.inline_entries);
  EXPECT_EQ(l.marks, l.inline_marks);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.cap, 2u);
  EXPECT_EQ(zql_set_ip_info(&l, "", 1, 5236), -70064);
  zql_reset_con_svc(&l);
}

// Service names match without regard to case. A port after a service name is ignored in favour of
// the listed ones, so "svc:1234" still gives h1:5001, and h2 takes the default 6000 passed in.
TEST_F(DrvFixture, LoginNamesResolveThroughTheServiceFile) {
  write_conf("SVC = (h1:5001, h2)\nsvc2 = [::1]:7\n");
  ASSERT_EQ(zql_init(), 0);
  struct name_case {
    const char *name;
    sdint4 rc;
    std::vector<std::string> want;
    const char *node;  // service that supplied the list
  } cases[] = {
      {"svc", 70000, {"h1:5001", "h2:6000"}, "SVC"},
      {"svc:1234", 70000, {"h1:5001", "h2:6000"}, "SVC"},
      {"SVC2", 70000, {"::1:7"}, "svc2"},
      {"dbhost", 70000, {"dbhost:6000"}, nullptr},
      {"dbhost:99", 70000, {"dbhost:99"}, nullptr},
      {"10.1.2.3", 70000, {"10.1.2.3:6000"}, nullptr},
      {"10.1.2.3:80", 70000, {"10.1.2.3:80"}, nullptr},
      {"[fe80::2]:81", 70000, {"fe80::2:81"}, nullptr},
      {"bad:port", -70064, {}, nullptr},
      {"fe80::9", -70064, {}, nullptr},
  };
  for (const auto &c : cases) {
    svc_addr_list l;
    zql_init_con_svc(&l);
    os_rwlock *lock = nullptr;
    // A non-null start value proves that the call itself stores null when the name is a plain
    // host.
    conf_svc_node *node = reinterpret_cast<conf_svc_node *>(1);
    EXPECT_EQ(zql_resolve_svc_name(&l, c.name, 6000, &lock, &node), c.rc) << c.name;
    EXPECT_EQ(entries(l), c.want) << c.name;
    EXPECT_STREQ(l.svc_name, c.name);
    if (c.rc == 70000) {
      EXPECT_NE(lock, nullptr);
      if (c.node)
        EXPECT_STREQ(node ? node->name : "", c.node) << c.name;
      else
        EXPECT_EQ(node, nullptr) << c.name;
    } else {
      EXPECT_EQ(lock, nullptr);
    }
    // On success the read lock is still held here, so the node has to be read before this line.
    // After a failure lock is null.
    zql_rw_unlock_r(lock);
    zql_reset_con_svc(&l);
  }
  svc_addr_list l;
  zql_init_con_svc(&l);
  os_rwlock *lock;
  conf_svc_node *node;
  EXPECT_EQ(zql_resolve_svc_name(&l, nullptr, 6000, &lock, &node), -70064);
  // Each failure gave the read lock back: a writer gets in.
  os_rwlock *w = &zql_mdl()->cfg_lock;
  os_rwlock_enter_x(w);
  os_rwlock_exit(w);
}

// A list from the connection's own directory wins over the shared file, but a name missing there
// falls back to it: "shared" with the own directory still gives g1 and g2 and leaves con_svc null.
TEST_F(DrvFixture, ConnectionListComesFromRemapDirectoryOrIpc) {
  std::string own = dir_ + "/own";
  std::filesystem::create_directories(own);
  write_conf(
      "ADDRESS_REMAP = (alias, shared)\nshared = g1:1,g2:2\nboth = g3:3\n"
      "[both]\nLOGIN_MODE = 2\n");
  write_conf("both = (d1:11, d2)\nlocalonly = d3\n[both]\nLOGIN_MODE = 3\nKEYWORDS = (K1)\n", own);
  struct list_case {
    const char *name;
    const char *dir;
    sdint4 protocol, rw_sep;
    sdint4 rc;
    std::vector<std::string> want;
    sdint4 login_mode;
    // True when the connection must hold a record of its own, read from its directory.
    bool own_rec;
  } cases[] = {
      {"alias", "", 0, 0, 70000, {"g1:1", "g2:2"}, 4, false},
      {"both", "", 0, 0, 70000, {"g3:3"}, 2, false},
      {"both", own.c_str(), 0, 0, 70000, {"d1:11", "d2:5236"}, 3, true},
      {"shared", own.c_str(), 0, 0, 70000, {"g1:1", "g2:2"}, 4, false},
      {"both", "", 0, 1, 70000, {"g3:3"}, 1, false},  // separation: primaries only
      {"anything", "", 2, 0, 70000, {"localhost:5236"}, 4, false},
      {"anything", "", 2, 4, -70088, {}, 4, false},
      {"anything", "", 2, 2, 70000, {"localhost:5236"}, 1, false},
  };
  for (const auto &c : cases) {
    dhcon *cn = con();
    snprintf(cn->addr.cfg_dir, sizeof cn->addr.cfg_dir, "%s", c.dir);
    cn->svc_conf.protocol_type = c.protocol;
    cn->svc_conf.rw_separate = c.rw_sep;
    EXPECT_EQ(zql_choose_con_addrs(cn, c.name, cn->attr.login_port), c.rc) << c.name;
    EXPECT_EQ(entries(cn->addr.svc_addrs), c.want) << c.name << " " << c.dir;
    // The refused row stops here; its login_mode and own_rec are not checked.
    if (c.rc != 70000) continue;
    EXPECT_EQ(cn->svc_conf.login_mode, c.login_mode) << c.name << " " << c.dir;
    EXPECT_EQ(cn->addr.con_svc != nullptr, c.own_rec) << c.name;
    if (c.own_rec) {
      EXPECT_STREQ(cn->addr.con_svc->node->name, "both");
      EXPECT_NE(cn->kw_hash, nullptr);
      // Both fields hold the same pointer, not copies, so the hash must not be freed through each
      // of them.
      EXPECT_EQ(cn->kw_hash, cn->addr.con_svc->kw_hash);
    }
  }
  dhcon *cn = con();
  EXPECT_EQ(zql_choose_con_addrs(cn, nullptr, 5236), -70023);
  std::string n129(129, 'n');
  EXPECT_EQ(zql_choose_con_addrs(cn, n129.c_str(), 5236), -70023);
  // 128 characters pass the name's length check and then fail as a host over 64, hence a different
  // code from 129.
  EXPECT_EQ(zql_choose_con_addrs(cn, std::string(128, 'n').c_str(), 5236), -70064);
}

}  // namespace
