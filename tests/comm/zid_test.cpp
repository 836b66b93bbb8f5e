/*
 * Checks how the library picks interface names as zones for IPv6 link-local hosts, and how it
 * recognises this machine's own addresses and MACs. A setting text is decoded into a fixed array
 * of names, optionally matched against the system's interfaces, and kept in a zid_adapt whose
 * cache later turns a host into host%zone. Local addresses live in a table that is initialised,
 * refilled by adding addresses and swapping them in, and destroyed at the end of a test.
 * Expectations that depend on the machine are taken from it at run time.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "comm/comm_port.h"
#include "comm/comm_zid.h"

namespace {

using Names = char[ZID_MAX_NAMES][ZID_NAME_SLOT];

std::vector<std::string> to_vec(const Names &n, sdint4 count) {
  std::vector<std::string> v;
  for (sdint4 i = 0; i < count; i++) v.emplace_back(n[i]);
  return v;
}

std::vector<std::string> system_names() {
  Names n;
  return to_vec(n, kx_vio_get_zid(n));
}

TEST(ZidTest, DecodeSetting) {
  struct C {
    const char *text;
    std::vector<std::string> want;
  };
  std::string long128(128, 'y');
  // A name of 128 characters is kept whole, while one of 129 is dropped rather than cut, and
  // decoding goes on with the name after it.
  const std::string long129_ok = std::string(129, 'x') + ",ok";
  std::string twenty_five;
  for (int i = 0; i < 25; i++) twenty_five += "n" + std::to_string(i) + ",";
  std::vector<std::string> first20;
  for (int i = 0; i < 20; i++) first20.push_back("n" + std::to_string(i));
  const C cases[] = {
      {" a , ,b ", {"a", "b"}},
      {"\teth0\t,eth1", {"eth0", "eth1"}},
      {"", {}},
      {",,,", {}},
      {"one", {"one"}},
      {long129_ok.c_str(), {"ok"}},
      {long128.c_str(), {long128}},
      {twenty_five.c_str(), first20},
  };
  for (const C &c : cases) {
    Names n;
    sdint4 k = comm_decode_str_by_seperator(c.text, n, ',');
    EXPECT_EQ(to_vec(n, k), c.want) << '"' << c.text << '"';
  }
}

TEST(ZidTest, NamesFromSettingAndSystem) {
  std::vector<std::string> sys = system_names();
  ASSERT_FALSE(sys.empty()) << "the loopback interface has an IPv4 address";
  const std::string known = sys[0];
  Names n;
  // With 0 as first argument the names are taken as written, whether or not such interfaces exist;
  // with 1, as below, names the system does not have are dropped.
  sdint4 k = comm_zid_adapt_get_arr(0, "zz1, zz2", n);
  EXPECT_EQ(to_vec(n, k), (std::vector<std::string>{"zz1", "zz2"}));
  EXPECT_EQ(comm_zid_adapt_get_arr(0, "", n), 0);
  k = comm_zid_adapt_get_arr(1, ("nosuch0," + known).c_str(), n);
  EXPECT_EQ(to_vec(n, k), (std::vector<std::string>{known}));
  std::string upper = known;
  for (char &ch : upper) ch = static_cast<char>(toupper(ch));
  k = comm_zid_adapt_get_arr(1, upper.c_str(), n);  // compared without case
  EXPECT_EQ(to_vec(n, k), (std::vector<std::string>{upper}));
  k = comm_zid_adapt_get_arr(1, "nosuch0,nosuch1", n);
  EXPECT_EQ(to_vec(n, k), sys);  // only unknown names: all system interfaces
  k = comm_zid_adapt_get_arr(1, "", n);
  // An empty setting gives the system's names when there are at least two and nothing when there
  // is one, unlike the unknown names above, which fall back to the system list whatever its size.
  EXPECT_EQ(to_vec(n, k), sys.size() >= 2 ? sys : std::vector<std::string>{});
}

TEST(ZidTest, CacheRemembersTheZoneThatWorked) {
  zid_adapt *l = comm_zid_adapt_create(nullptr, 0, "eth7,eth8");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->count, 2u);
  char host[ZID_NAME_SLOT] = "fe80::1";
  EXPECT_EQ(comm_search_zid_from_lst(l, host, "fe80::1"), 0);
  comm_add_ipv6_zid_lst(nullptr, "fe80::1", "eth9", l);  // not among the names
  EXPECT_EQ(l->cache_count, 0u);
  // The zone is accepted because it matches eth8 without case, and it is cached as spelled here.
  // The next call finds the host already cached, again without case, so its eth7 does not replace
  // ETH8. The search then joins the host text it was given with the cached zone.
  comm_add_ipv6_zid_lst(nullptr, "fe80::1", "ETH8", l);
  comm_add_ipv6_zid_lst(nullptr, "FE80::1", "eth7", l);  // already cached
  EXPECT_EQ(l->cache_count, 1u);
  snprintf(host, sizeof host, "FE80::1");
  EXPECT_EQ(comm_search_zid_from_lst(l, host, "FE80::1"), 1);
  EXPECT_STREQ(host, "FE80::1%ETH8");
  // A host whose zone form does not fit 129 bytes is left alone.
  std::string h(126, 'f');
  // 126 characters, the percent sign, eth7 and the ending null need 132 bytes, three more than the
  // buffer has.
  comm_add_ipv6_zid_lst(nullptr, h.c_str(), "eth7", l);
  char big[ZID_NAME_SLOT];
  snprintf(big, sizeof big, "%s", h.c_str());
  EXPECT_EQ(comm_search_zid_from_lst(l, big, h.c_str()), 0);
  EXPECT_EQ(std::string(big), h);
  // A new setting empties the cache.
  EXPECT_EQ(comm_zid_adapt_para_change(nullptr, 0, "wlan0", l), l);
  EXPECT_EQ(l->count, 1u);
  EXPECT_EQ(l->cache_count, 0u);
  EXPECT_STREQ(l->names[0], "wlan0");
  // An empty setting on an existing list keeps the object with no names, so it must still be
  // freed; creating one from a setting without names gives null instead.
  comm_zid_adapt_para_change(nullptr, 0, "", l);
  EXPECT_EQ(l->count, 0u);
  comm_zid_adapt_free(nullptr, l);
  comm_zid_adapt_free(nullptr, nullptr);
  EXPECT_EQ(comm_zid_adapt_create(nullptr, 0, " , "), nullptr);
}

TEST(ZidTest, GlobalList) {
  // The list is process-wide: init sets it when there is none, and replacing its names takes the
  // para_change call. Freeing it at the end keeps it from carrying over to a later test.
  comm_global_zid_adapt_init(nullptr, 0, "a1,b1");
  ASSERT_NE(comm_get_zid_adapt(), nullptr);
  comm_global_zid_adapt_init(nullptr, 0, "c1");  // already set
  EXPECT_STREQ(comm_get_zid_adapt()->names[0], "a1");
  comm_global_zid_adapt_para_change(nullptr, 0, "c1");
  EXPECT_STREQ(comm_get_zid_adapt()->names[0], "c1");
  comm_global_zid_adapt_free(nullptr);
  EXPECT_EQ(comm_get_zid_adapt(), nullptr);
}

TEST(ZidTest, LinkLocal) {
  struct C {
    const char *host;
    int want;
  };
  const C cases[] = {{"fe80::1", 1}, {"FE80::1", 1}, {"fe80:0:0:0:0:0:0:1", 1}, {"fe8::1", 0},
                     {"fe80", 0},    {"2001::1", 0}, {"fe80.example", 0},       {nullptr, 0}};
  for (const C &c : cases)
    EXPECT_EQ(kx_vio_is_ipv6_link_local(c.host), c.want) << (c.host ? c.host : "null");
}

TEST(LocalAddrTest, Ipv4FilterAndList) {
  struct C {
    const char *text;
    int want;
  };
  // An address is refused when its last part is 0 or 255 or when it is a 127 loopback address; the
  // last parts 1 and 254 still pass.
  const C cases[] = {{"10.1.2.3", 1},  {"10.1.2.0", 0},   {"10.1.2.255", 0},
                     {"127.0.0.2", 0}, {"10.1.2.254", 1}, {"10.1.2.1", 1}};
  for (const C &c : cases) EXPECT_EQ(comm_check_local_ipv4(c.text), c.want) << c.text;

  ASSERT_EQ(comm_localhost_init(), 0);
  comm_local_ip snap[4096];
  udint4 n = comm_localhost_snapshot(snap, 4096);
  std::set<std::string> texts;
  for (udint4 i = 0; i < n; i++) {
    EXPECT_TRUE(texts.insert(snap[i].text).second) << "twice: " << snap[i].text;
    if (snap[i].is_ipv4) {
      EXPECT_EQ(comm_check_local_ipv4(snap[i].text), 1) << snap[i].text;
    }
  }
  EXPECT_EQ(texts.count("127.0.0.1"), 0u);
  // Building a new table: filtered, without duplicates, then swapped in.
  EXPECT_EQ(comm_localhost_add_ip(1, "10.9.9.9"), 0);
  // A result of 0 means no failure, not that the address was added: this one, the next two, the
  // repeated FE80::9 in lower case and the empty text return 0 yet are missing from the snapshot.
  EXPECT_EQ(comm_localhost_add_ip(1, "10.9.9.0"), 0);
  EXPECT_EQ(comm_localhost_add_ip(1, "10.9.9.255"), 0);
  EXPECT_EQ(comm_localhost_add_ip(1, "127.3.3.3"), 0);
  EXPECT_EQ(comm_localhost_add_ip(0, "FE80::9"), 0);
  EXPECT_EQ(comm_localhost_add_ip(0, "fe80::9"), 0);
  EXPECT_EQ(comm_localhost_add_ip(0, ""), 0);
  // Added addresses gather apart until this call makes them the current table. The count of 2
  // shows that the real interface addresses are replaced, not merged.
  comm_set_localhost();
  n = comm_localhost_snapshot(snap, 4096);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(snap[0].text, "10.9.9.9");
  EXPECT_STREQ(snap[1].text, "FE80::9");
  EXPECT_EQ(comm_is_local_ip("10.9.9.9"), 1);
  EXPECT_EQ(comm_is_local_ip("10.9.9.8"), 0);
  // Growth past the first 1,024 entries.
  for (int i = 0; i < 1500; i++) {
    // Each i gives a different address; 1499, for example, becomes 10.27.99.7. The last part 7
    // keeps them clear of the filter on 0 and 255, so exactly 1500 are expected.
    std::string t = "10." + std::to_string(i / 200 + 20) + "." + std::to_string(i % 200) + ".7";
    ASSERT_EQ(comm_localhost_add_ip(1, t.c_str()), 0);
  }
  comm_set_localhost();
  EXPECT_EQ(comm_localhost_snapshot(snap, 4096), 1500u);
  EXPECT_EQ(comm_get_local_ip_list(), 0);  // back to the real interfaces
  comm_localhost_destroy();
}

TEST(LocalAddrTest, LocalHosts) {
  ASSERT_EQ(comm_localhost_init(), 0);
  struct C {
    const char *host;
    int is_local, is_special;
  };
  const C cases[] = {{"127.0.0.1", 1, 1}, {"::1", 1, 1},        {"::ffff:127.0.0.1", 1, 0},
                     {"localhost", 1, 1}, {"127.8.8.8", 1, 1},  {"0.0.0.0", 1, 1},
                     {"::", 1, 1},        {"192.0.2.77", 0, 0}, {"", 0, 0}};
  for (const C &c : cases) {
    EXPECT_EQ(comm_is_local_ip(c.host), c.is_local) << c.host;
    EXPECT_EQ(comm_is_special_local_ip(c.host), c.is_special) << c.host;
  }
  char t[65];
  comm_get_ip_addr_by_hostname("127.0.0.1", t);
  EXPECT_STREQ(t, "127.0.0.1");
  comm_get_ip_addr_by_hostname("", t);
  EXPECT_STREQ(t, "");
  comm_localhost_destroy();
}

TEST(MacTest, FormatsAndLoopback) {
  char macs[4][COMM_MAC_SLOT];
  sdint4 n = comm_get_mac(4, macs);
  std::regex upper("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$");
  for (sdint4 i = 0; i < n; i++) EXPECT_TRUE(std::regex_match(macs[i], upper)) << macs[i];
  char ex[8][COMM_MAC_EX_SLOT];
  sdint4 m = comm_get_mac_ex(8, ex, 1);
  std::regex lower("^[0-9a-f]{2}(:[0-9a-f]{2}){5}$");
  for (sdint4 i = 0; i < m; i++) EXPECT_TRUE(std::regex_match(ex[i], lower)) << ex[i];
  EXPECT_EQ(comm_get_mac_ex(8, ex, 2), m);
  EXPECT_EQ(comm_net_check("127.0.0.1"), 1);  // lo is running
  EXPECT_EQ(comm_net_check("127.0.0"), 0);    // not followed by a blank
  EXPECT_EQ(comm_net_check("192.0.2.201"), 0);
  char name[16];
  sdint4 self = 0;
  EXPECT_EQ(kx_vio_get_eth_name_by_ip("127.0.0.1", name, &self), 0);
  EXPECT_STREQ(name, "lo");
  EXPECT_EQ(self, 1);
}

TEST(MacTest, PeerMacOfLoopbackPeer) {
  vio v{};
  struct C {
    const char *peer;
    bool has_mac;
  };
  char one[1][COMM_MAC_SLOT];
  // Whether a loopback peer gets a MAC depends on this machine having one, so the expectation
  // comes from comm_get_mac instead of being fixed.
  bool local_mac = comm_get_mac(1, one) == 1;
  const C cases[] = {{"::1", local_mac},
                     {"::ffff:127.0.0.1", local_mac},
                     {"fe80::5", false},
                     {"127.0.0.1", local_mac},
                     {"192.0.2.201", false}};
  for (const C &c : cases) {
    snprintf(v.peer_host, sizeof v.peer_host, "%s", c.peer);
    // The old content makes a failed lookup visible: without a MAC the field must be emptied, not
    // left as junk.
    snprintf(v.peer_mac, sizeof v.peer_mac, "junk");
    kx_vio_get_mac(&v);
    EXPECT_EQ(v.peer_mac[0] != 0, c.has_mac) << c.peer << " -> " << v.peer_mac;
  }
}

}  // namespace
