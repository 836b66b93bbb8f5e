// kxnetsvr.ini: the packed form between servers and the writer.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "netsvr_env.h"
#include "support/kill_writer.h"

namespace {

using Net = NetEnv;

// Builds a packed form field by field, as the wire layout states it.
struct Form {
  // The bytes so far. The methods append to it and return the form itself, so a chain of calls
  // reads in wire order.
  std::vector<udbyte> b;
  Form &u8(unsigned v) {
    b.push_back((udbyte)v);
    return *this;
  }
  // Low byte first: 7000 is 0x1B58 and becomes 58 1B.
  Form &u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8); }
  // Two 16-bit halves, the low one first, so a count of 4 becomes 04 00 00 00.
  Form &u32(unsigned v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Form &bytes(const std::string &s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // A 16-bit length and then the text without a terminating zero: "CFG0" becomes 04 00 and four
  // letters.
  Form &t16(const std::string &s) { return u16((unsigned)s.size()).bytes(s); }
  // count is the number of server records, with the NETCFG among them but not the users: kFar has
  // 4, one NETCFG and three servers. The path has a 32-bit length, unlike the names.
  Form &head(unsigned count, const std::string &path) {
    return u32(count).u32((unsigned)path.size()).bytes(path);
  }
  // A server record; addrs as host/port pairs, ports its port list.
  Form &svr(unsigned id, const std::string &sect, const std::string &name,
            const std::vector<std::pair<std::string, unsigned>> &addrs,
            const std::vector<unsigned> &ports, unsigned n_usr) {
    // Addresses and ports are two separate lists, each with its own 32-bit count, so a test can
    // make their lengths disagree.
    u16(id).t16(sect).t16(name).u32((unsigned)addrs.size());
    for (const auto &a : addrs) t16(a.first).u16(a.second);
    u32((unsigned)ports.size());
    for (unsigned p : ports) u16(p);
    // Only the number is written. The caller must add that many usr() records straight after, or
    // the reader would take the next server for a user.
    return u16(n_usr);
  }
  // The host has a one-byte length here, while a server's address has a 16-bit one. A user without
  // an address has length 0 and still carries a port.
  Form &usr(unsigned id, const std::string &name, unsigned svr, const std::string &host,
            unsigned port) {
    return u16(id).t16("NETUSR").t16(name).u16(svr).u8((unsigned)host.size()).bytes(host).u16(port);
  }
};

// kFar as its configuration server packs it, with path as the path.
Form far_form(const std::string &path) {
  Form f;
  f.head(4, path);
  f.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
  // SVR1's port list repeats the ports of its addresses in the same order, 7001 and 7011.
  f.svr(1, "NETSVR", "SVR1", {{"192.0.2.11", 7001}, {"2001:db8::11", 7011}}, {7001, 7011}, 1);
  f.usr(10, "USR10", 1, "", 0);
  f.svr(2, "NETSVR", "SVR2", {{"192.0.2.12", 7002}}, {7002}, 0);
  f.svr(3, "NETSVR", "SVR3", {{"192.0.2.13", 7003}}, {7003}, 1);
  f.usr(30, "USR30", 3, "192.0.2.130", 8030);
  return f;
}

// Everything the configuration holds, one line per server and user.
std::string dump() {
  // The path is left out on purpose of the text, so two configurations that differ only in it
  // compare equal. UnpackReproducesTheConfigurationAndKeepsThePath checks the path by itself.
  nts_cfg_sys_t *r = netsvr_cfg_sys_get();
  std::string s;
  auto one = [&](const netsvr_cfg *v, const char *role) {
    s += std::string(role) + " " + std::to_string(v->id) + " " + v->sect_name + " " + v->name;
    for (udint4 i = 0; i < v->n_addr; i++)
      s += std::string(" ") + v->addr[i] + ":" + std::to_string(v->port[i]);
    s += " ports";
    for (udint4 i = 0; i < v->n_port; i++) s += " " + std::to_string(v->port_list[i]);
    s += "\n";
    for (const netusr_cfg *u = v->usr_first; u != nullptr; u = u->next) {
      s += "  usr " + std::to_string(u->id) + " " + u->name + " " + std::to_string(u->svr_id) +
           " " + u->host + ":" + std::to_string(u->port) + "\n";
      // The walk also proves that the lookup tables agree with the lists: each entry must be found
      // by id and by name, and as the same object. EXPECT is used because ASSERT cannot stand in a
      // function that returns a value.
      EXPECT_EQ(netusr_cfg_find_by_id(u->id), u);
      EXPECT_EQ(netsvr_cfg_find_usr_by_name(u->name), u);
    }
    EXPECT_EQ(netsvr_cfg_find_by_id(v->id), v);
    EXPECT_EQ(netsvr_cfg_find_by_name(v->name), v);
  };
  if (r->netcfg != nullptr) one(r->netcfg, "cfg");
  // On the configuration server self and netcfg are the same record, which must not be printed
  // twice. On a server node self is kept apart from the list walked next.
  if (r->self != nullptr && r->self != r->netcfg) one(r->self, "self");
  for (const netsvr_cfg *v = r->svr_first; v != nullptr; v = v->next) one(v, "svr");
  s += "globals " + std::to_string(r->svr_cell_num) + " " + std::to_string(r->client_cell_num) +
       " " + std::to_string(r->resvd_let_per_cell) + " " + std::to_string(r->recv_threads) + " " +
       std::to_string(r->task_threads) + " " + std::to_string(r->mlnk_per_ecard) + "\n";
  return s;
}

// changed may be null when the caller does not care whether the message altered anything.
sdint4 unpack(rt_env *env, const std::vector<udbyte> &b, udint4 *changed) {
  return netsvr_cfg_sys_unpack(env, (udint4)b.size(), b.data(), changed);
}

#include "netsvr_ref.inc"

TEST_F(Net, PackWritesTheLayout) {
  // The configuration server's form, against the bytes of netsvr_ref.py.
  ASSERT_EQ(init(kFar, "CFG0"), 0) << err();
  // The reference bytes hold a fixed path, while the real one lies in a temporary directory and
  // differs from run to run.
  snprintf(netsvr_cfg_sys_get()->path, sizeof netsvr_cfg_sys_get()->path, "/cfg/kxnetsvr.ini");
  // The length and the packing belong under one enter and exit, so that the configuration cannot
  // change between sizing the buffer and filling it.
  netsvr_cfg_sys_enter();
  std::vector<udbyte> got(netsvr_cfg_sys_len_calc_low());
  udint4 got_len = 0;
  ASSERT_EQ(netsvr_cfg_sys_pack(got.data(), &got_len), 0);
  netsvr_cfg_sys_exit();
  EXPECT_EQ(got_len, sizeof k_far_form);
  // Two independent checks: the stored bytes vouch for the packer, and the comparison after them
  // vouches for Form, which the tests below use to build messages.
  EXPECT_EQ(got, std::vector<udbyte>(k_far_form, k_far_form + sizeof k_far_form));
  EXPECT_EQ(got, far_form("/cfg/kxnetsvr.ini").b);  // the builder below agrees
  // On a server node the own server follows the NETCFG.
  ASSERT_EQ(init(kFar, "SVR2"), 0) << err();
  netsvr_cfg_sys_enter();
  // Three bytes of 0xEE stand before the form to show that packing starts at the offset it is
  // given and leaves what lies ahead of it alone.
  std::vector<udbyte> buf(netsvr_cfg_sys_len_calc_low() + 3, 0xEE);
  // Goes in as the offset to write at and comes back as the end of the form, so it must be set
  // before the call.
  udint4 len = 3;
  ASSERT_EQ(netsvr_cfg_sys_pack(buf.data(), &len), 0);
  netsvr_cfg_sys_exit();
  EXPECT_EQ(len, buf.size());
  Form f;
  f.u8(0xEE).u8(0xEE).u8(0xEE).head(4, path());
  f.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
  // SVR2 is the own server here, so it comes ahead of SVR1 although its id is higher.
  f.svr(2, "NETSVR", "SVR2", {{"192.0.2.12", 7002}}, {7002}, 0);
  f.svr(1, "NETSVR", "SVR1", {{"192.0.2.11", 7001}, {"2001:db8::11", 7011}}, {7001, 7011}, 1);
  f.usr(10, "USR10", 1, "", 0);
  f.svr(3, "NETSVR", "SVR3", {{"192.0.2.13", 7003}}, {7003}, 1);
  f.usr(30, "USR30", 3, "192.0.2.130", 8030);
  EXPECT_EQ(buf, f.b);
  // Called outside enter and exit, unlike the _low form. It counts the form alone, without the
  // three bytes in front.
  EXPECT_EQ(netsvr_cfg_sys_len_calc(), f.b.size() - 3);
}

TEST_F(Net, UnpackReproducesTheConfigurationAndKeepsThePath) {
  // Made first, because packed() loads kFar as CFG0 and destroys the configuration afterwards.
  std::vector<udbyte> msg = packed(kFar);
  ASSERT_EQ(init(kFar, "SVR2"), 0) << err();
  // What a node that read the file itself would hold. The unpacked message has to lead to the
  // same.
  const std::string want = dump();
  netsvr_cfg_sys_destroy(&env);
  // A node that knows nothing yet takes the whole configuration.
  ASSERT_EQ(netsvr_cfg_sys_init_raw(&env, "SVR2"), 0);
  // Starts at a value that unpack never reports, so the check shows that it was written.
  udint4 changed = 7;
  ASSERT_EQ(unpack(&env, msg, &changed), 0);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(dump(), want);
  // The message carries the sender's path, but this node was given no file and so keeps an empty
  // one.
  EXPECT_STREQ(netsvr_cfg_sys_get()->path, "");
  EXPECT_STREQ(netsvr_cfg_get_self()->name, "SVR2");
  // The same message again changes nothing.
  ASSERT_EQ(unpack(&env, msg, &changed), 0);
  // It was 1 after the first call, so the 0 shows that unpack resets it as well as sets it.
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(dump(), want);
  // A message from elsewhere never picks the file written here.
  netsvr_cfg_sys_destroy(&env);
  // A file name given explicitly, so the path to be kept is neither empty nor the default one.
  std::string mine = dir / "mine.ini";
  ASSERT_TRUE(testsupport::write_file(mine, kFar));
  ASSERT_EQ(netsvr_cfg_sys_init(&env, "SVR2", mine.c_str()), 0);
  ASSERT_EQ(unpack(&env, far_form("/etc/passwd").b, &changed), 0);
  EXPECT_STREQ(netsvr_cfg_sys_get()->path, mine.c_str());
}

TEST_F(Net, LaterMessagesDropAndRenameServersAndUsers) {
  ASSERT_EQ(init(kFar, "SVR2"), 0) << err();
  Form f;
  // Against kFar this message renames server 1 and takes away its second address, replaces user 10
  // by 11, and leaves out server 3 with its user 30.
  f.head(3, "p");
  f.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
  f.svr(1, "NETSVR", "SVRONE", {{"192.0.2.11", 7001}}, {7001}, 1);
  f.usr(11, "USR11", 1, "192.0.2.111", 8011);
  f.svr(2, "NETSVR", "SVR2", {{"192.0.2.12", 7002}}, {7002}, 0);
  udint4 changed = 0;
  ASSERT_EQ(unpack(&env, f.b, &changed), 0);
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(netsvr_cfg_find_by_id(3), nullptr);
  EXPECT_EQ(netsvr_cfg_find_usr_by_name("USR30"), nullptr);
  EXPECT_EQ(netusr_cfg_find_by_id(10), nullptr);
  // The id stayed the same, so the old name must have been taken out of the name table on
  // renaming.
  EXPECT_EQ(netsvr_cfg_find_by_name("SVR1"), nullptr);
  // Used again after the next message, which relies on a known server being updated in place and
  // not replaced by a new record.
  netsvr_cfg *one = netsvr_cfg_find_by_name("SVRONE");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->n_addr, 1u);
  EXPECT_EQ(one->n_usr, 1);
  EXPECT_STREQ(netusr_cfg_find_by_id(11)->host, "192.0.2.111");
  // Counts only the list of other servers: SVRONE is in it, the NETCFG and the own SVR2 are not.
  EXPECT_EQ(netsvr_cfg_sys_get()->n_svr, 1u);
  // A user record with no host keeps the host known here; an address change
  // alone is a change.
  Form g;
  g.head(3, "p");
  g.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
  // Only the port differs from the message before, 7009 for 7001, so changed can be 1 for no other
  // reason than the address.
  g.svr(1, "NETSVR", "SVRONE", {{"192.0.2.11", 7009}}, {7009}, 1);
  g.usr(11, "USR11", 1, "", 8011);
  g.svr(2, "NETSVR", "SVR2", {{"192.0.2.12", 7002}}, {7002}, 0);
  ASSERT_EQ(unpack(&env, g.b, &changed), 0);
  EXPECT_EQ(changed, 1u);
  EXPECT_STREQ(netusr_cfg_find_by_id(11)->host, "192.0.2.111");
  EXPECT_EQ(one->port[0], 7009);
  // A message that leaves out this node's own name fails to place it.
  Form h;
  h.head(1, "p");
  h.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
  EXPECT_EQ(unpack(&env, h.b, &changed), 0);  // the own server stays known
  EXPECT_STREQ(netsvr_cfg_get_self()->name, "SVR2");
}

// Forms over their limits, and every cut-short form, are refused whole.
TEST_F(Net, UnpackRefusesFormsBeyondTheirLimits) {
  // Builds a form in which only server 5, its users and the path vary. The NETCFG and SVR2 are
  // well formed and equal to what kFar holds, so a refusal can only come from the varied part.
  auto with_svr = [](const std::string &path, const std::string &name,
                     const std::vector<std::pair<std::string, unsigned>> &addrs,
                     const std::vector<unsigned> &ports, int n_usr, const std::string &host) {
    Form f;
    f.head(3, path);
    f.svr(0, "NETCFG", "CFG0", {{"192.0.2.1", 7000}}, {7000}, 0);
    f.svr(2, "NETSVR", "SVR2", {{"192.0.2.12", 7002}}, {7002}, 0);
    f.svr(5, "NETSVR", name, addrs, ports, (unsigned)n_usr);
    // The users get distinct ids from 500 and distinct names, so a case never fails because of
    // duplicates.
    for (int i = 0; i < n_usr; i++) f.usr(500 + i, "U" + std::to_string(i), 5, host, 1);
    return f.b;
  };
  const std::pair<std::string, unsigned> a{"192.0.2.5", 1};
  struct C {
    const char *what;
    std::vector<udbyte> form;
    sdint4 rc;
  };
  std::vector<std::pair<std::string, unsigned>> four, five;
  // The first four addresses go to four and the last one to five. The insert then puts the four in
  // front, which gives five addresses in order, one over the limit.
  for (unsigned i = 0; i < 5; i++)
    (i < 4 ? four : five).push_back({"192.0.2." + std::to_string(i + 1), 100 + i});
  five.insert(five.begin(), four.begin(), four.end());
  // The first case takes the limits at their largest accepted values at once, such as a path of
  // 257 and 16 users. The others go one step over a single limit, so each refusal has one cause.
  const C cases[] = {
      {"limits",
       with_svr(std::string(257, 'p'), std::string(128, 'N'), {{std::string(64, 'h'), 1}},
                {1, 2, 3, 4}, 16, std::string(64, 'h')),
       0},
      {"path 258", with_svr(std::string(258, 'p'), "S5", {a}, {1}, 0, ""), NETSVR_EC_BAD_MSG},
      {"name 129", with_svr("p", std::string(129, 'N'), {a}, {1}, 0, ""), NETSVR_EC_BAD_MSG},
      {"host 65", with_svr("p", "S5", {{std::string(65, 'h'), 1}}, {1}, 0, ""), NETSVR_EC_BAD_MSG},
      {"5 addresses", with_svr("p", "S5", five, {1}, 0, ""), NETSVR_EC_BAD_MSG},
      {"5 ports", with_svr("p", "S5", {a}, {1, 2, 3, 4, 5}, 0, ""), NETSVR_EC_BAD_MSG},
      {"17 users", with_svr("p", "S5", {a}, {1}, 17, ""), NETSVR_EC_BAD_MSG},
      {"user host 65", with_svr("p", "S5", {a}, {1}, 1, std::string(65, 'h')), NETSVR_EC_BAD_MSG},
  };
  for (const C &c : cases) {
    // Loaded afresh for each case, because the accepted form changes the configuration that the
    // next case would start from.
    ASSERT_EQ(init(kFar, "SVR2"), 0) << err();
    const std::string before = dump();
    udint4 changed = 9;
    EXPECT_EQ(unpack(&env, c.form, &changed), c.rc) << c.what;
    // A refused form must not be applied in part: server 5 is the last record, so the reader has
    // passed two good ones when it gives up.
    if (c.rc != 0) {
      EXPECT_EQ(changed, 0u) << c.what;
      EXPECT_EQ(dump(), before) << c.what;
    }
  }
  // A record count above 1,026, even with that many records present.
  Form big;
  // All the records announced are really there, so the refusal comes from the count and not from a
  // form that ends too early.
  big.head(NETSVR_MAX_RECORDS + 1, "p");
  for (unsigned i = 0; i < NETSVR_MAX_RECORDS + 1; i++)
    big.svr(i, "NETSVR", "S" + std::to_string(i), {{"192.0.2.1", 1}}, {1}, 0);
  ASSERT_EQ(init(kFar, "SVR2"), 0) << err();
  EXPECT_EQ(unpack(&env, big.b, nullptr), NETSVR_EC_BAD_MSG);
  // Every form cut short.
  const std::vector<udbyte> full = far_form("p").b;
  // Taken once ahead of the loop and compared once after it, since a change made by one of the cut
  // forms would still show at the end.
  const std::string before = dump();
  for (size_t n = 0; n < full.size(); n++) {
    // Runs from 0 bytes to one short of the full form. Each cut is a vector of its own with
    // exactly n bytes, not a view into the full form.
    std::vector<udbyte> cut(full.begin(), full.begin() + (long)n);
    udint4 changed = 0;
    ASSERT_EQ(netsvr_cfg_sys_unpack(&env, (udint4)n, cut.data(), &changed), NETSVR_EC_BAD_MSG) << n;
  }
  EXPECT_EQ(dump(), before);
}

TEST_F(Net, WriterWritesTheWholeConfiguration) {
  // The configuration server's file, byte for byte.
  ASSERT_EQ(init(kFar, "CFG0"), 0) << err();
  // A null file name means the path held in the configuration, here the file that init has read.
  ASSERT_EQ(netsvr_cfg_sys_write_to_file(&env, nullptr), 0);
  // Users follow their server without a blank line. USR10 has no address, so its NETUSR_ADDR line
  // is left out instead of being written empty.
  EXPECT_EQ(testsupport::read_file(path()),
            "\n[NETCFG]\nNETSVR_ID               = 0\nNETSVR_NAME             = CFG0\n"
            "NETSVR_ADDR             = 192.0.2.1:7000\n"
            "\n[NETSVR]\nNETSVR_ID               = 1\nNETSVR_NAME             = SVR1\n"
            "NETSVR_ADDR             = 192.0.2.11:7001/[2001:db8::11]:7011\n"
            "[NETUSR]\nNETSVR_ID               = 1\nNETUSR_ID               = 10\n"
            "NETUSR_NAME             = USR10\n"
            "\n[NETSVR]\nNETSVR_ID               = 2\nNETSVR_NAME             = SVR2\n"
            "NETSVR_ADDR             = 192.0.2.12:7002\n"
            "\n[NETSVR]\nNETSVR_ID               = 3\nNETSVR_NAME             = SVR3\n"
            "NETSVR_ADDR             = 192.0.2.13:7003\n"
            "[NETUSR]\nNETSVR_ID               = 3\nNETUSR_ID               = 30\n"
            "NETUSR_NAME             = USR30\nNETUSR_ADDR             = 192.0.2.130:8030\n");
  // A server node keeps its own server, the user addresses and the globals.
  for (const char *self : {"SVR1", "SVR2", "USR10", "CFG0"}) {
    // A round trip for each kind of node: two servers, a user and the configuration server. The
    // file written must lead the same node back to the same dump.
    ASSERT_EQ(init(kLoop, self), 0) << err();
    const std::string want = dump();
    ASSERT_EQ(netsvr_cfg_sys_write_to_file(&env, nullptr), 0);
    const std::string text = testsupport::read_file(path());
    // init writes the text to the same path again before reading it, so the next write goes there
    // too.
    ASSERT_EQ(init(text, self), 0) << self << err() << text;
    EXPECT_EQ(dump(), want) << self << text;
  }
  EXPECT_NE(testsupport::read_file(path()).find("SVR_CELL_NUM            = 128\n"),
            std::string::npos);
}

TEST_F(Net, WriterFailureLeavesTheFile) {
  ASSERT_EQ(init(kFar, "SVR1"), 0) << err();
  // The directories do not exist, so the writer cannot create its output there.
  std::string bad = dir / "no/such/kxnetsvr.ini";
  snprintf(netsvr_cfg_sys_get()->path, sizeof netsvr_cfg_sys_get()->path, "%s", bad.c_str());
  EXPECT_EQ(netsvr_cfg_sys_write_to_file(&env, nullptr), NETSVR_EC_WRITE);
  // The file first read is no longer the target and must still hold kFar.
  EXPECT_EQ(testsupport::read_file(path()), kFar);
}

TEST_F(Net, WriterIsCrashSafe) {
  ASSERT_EQ(init(kLoop, "SVR1"), 0) << err();
  const std::string old_text = kLoop;
  ASSERT_EQ(netsvr_cfg_sys_write_to_file(&env, nullptr), 0);
  const std::string new_text = testsupport::read_file(path());
  // If both texts were equal, the check after each kill would pass without proving anything.
  ASSERT_NE(old_text, new_text);
  int kills = testsupport::kill_at_every_step(
      [&] {
        // Puts the old text back each time, since an earlier run may already have put the new one
        // in place.
        testsupport::write_file(path(), old_text);
        netsvr_cfg_sys_write_to_file(&env, nullptr);
      },
      [&](int k) {
        std::string now = testsupport::read_file(path());
        // A file cut short or mixed from both texts would match neither.
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k;
      });
  // Guards the test itself: with too few kills the steps of the writer would not have been
  // covered.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(testsupport::read_file(path()), new_text);
}

}  // namespace

namespace {

// A full network (the numbers beyond the file's range: the form has no such
// limit) makes the tables grow; every server and user is still found, and a
// later message without half of them leaves none of those behind.
TEST_F(Net, FullNetworkThroughTheTables) {
  // Builds a form with n_svr servers, each with the full number of users. User ids run on across
  // the servers: with 16 users each, user 2 of server 3 is 3 * 16 + 2 = 50.
  auto form = [](int n_svr) {
    Form f;
    // One more than n_svr, because the NETCFG counts as a record.
    f.head((unsigned)n_svr + 1, "");
    f.svr(60000, "NETCFG", "CFG", {{"192.0.2.1", 7000}}, {7000}, 0);
    for (int i = 0; i < n_svr; i++) {
      f.svr((unsigned)i, "NETSVR", "S" + std::to_string(i), {{"192.0.2.2", 7001}}, {7001},
            NETSVR_MAX_USR);
      for (int u = 0; u < NETSVR_MAX_USR; u++)
        f.usr((unsigned)(i * NETSVR_MAX_USR + u), "U" + std::to_string(i * NETSVR_MAX_USR + u),
              (unsigned)i, "", 1);
    }
    return f.b;
  };
  // S0 is this node's own name. Its id 0 lies in the lower half, so the second, smaller message
  // still contains it.
  ASSERT_EQ(netsvr_cfg_sys_init_raw(&env, "S0"), 0);
  udint4 changed = 0;
  ASSERT_EQ(unpack(&env, form(NETSVR_MAX_SVR), &changed), 0);
  // Shows that the user table has grown, so the lookups below also cover entries that were moved.
  EXPECT_GT(netsvr_cfg_sys_get()->usr_by_id->n_cells, 128u);
  for (int i = 0; i < NETSVR_MAX_SVR; i++) {
    netsvr_cfg *s = netsvr_cfg_find_by_id((udint2)i);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(netsvr_cfg_find_by_name(("S" + std::to_string(i)).c_str()), s) << i;
    for (int u = 0; u < NETSVR_MAX_USR; u++) {
      int uid = i * NETSVR_MAX_USR + u;
      netusr_cfg *found = netusr_cfg_find_by_id((udint2)uid);
      ASSERT_NE(found, nullptr) << uid;
      // The link back to the server must hold the very record found by id.
      EXPECT_EQ(found->owner, s);
      EXPECT_EQ(netsvr_cfg_find_usr_by_name(("U" + std::to_string(uid)).c_str()), found);
    }
  }
  // The upper half of the servers is missing from this message and has to disappear together with
  // its users.
  ASSERT_EQ(unpack(&env, form(NETSVR_MAX_SVR / 2), &changed), 0);
  EXPECT_EQ(changed, 1u);
  for (int i = 0; i < NETSVR_MAX_SVR; i++) {
    // Ids below half the maximum stay. The checks expect presence for them and absence for the
    // rest, so a message that removed too much would fail as well.
    bool kept = i < NETSVR_MAX_SVR / 2;
    EXPECT_EQ(netsvr_cfg_find_by_id((udint2)i) != nullptr, kept) << i;
    EXPECT_EQ(netusr_cfg_find_by_id((udint2)(i * NETSVR_MAX_USR)) != nullptr, kept) << i;
    EXPECT_EQ(
        netsvr_cfg_find_usr_by_name(("U" + std::to_string(i * NETSVR_MAX_USR)).c_str()) != nullptr,
        kept)
        << i;
  }
}

}  // namespace
