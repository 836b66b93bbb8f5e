// Module options: defaults, values from the service file, service sections,
// malformed input, and the re-read of a changed file.
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "pub/mout.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

namespace {

using zqltest::CoreFixture;

// One row serves two tests: dflt is expected when there is no service file, set after the file
// held "key = value". Values are compared through get, called after zql_init, so the row itself
// holds no module state.
struct opt_case {
  const char *key;
  const char *value;  // a valid value other than the default
  // INT32_MIN marks a default that is no fixed number but comes from the process, as for TIME_ZONE
  // and LANGUAGE; the test of defaults skips such rows and checks the two by themselves.
  sdint4 dflt;
  // The number read back, which need not look like the text: "on" reads back as 1, "off" as 0 and
  // "TW" as 2.
  sdint4 set;
  std::function<sdint4()> get;
};

// Builds the table anew on each call. Options with an accessor are read through it, the others by
// lambdas that hold a copy of the module pointer and look the field up when they are called, so a
// row sees the values of that moment and not those at the time the table was built.
std::vector<opt_case> int_options() {
  zql_module *m = zql_mdl();
  return {
      {"UDP_MODE", "1", 2, 1, zql_mdl_get_enable_udp},
      {"UDP_TRACE_MODE", "1", 0, 1, zql_mdl_get_udp_trace_mode},
      {"UDP_MAX_IDLE", "60", 15, 60, zql_mdl_get_udp_max_idle},
      {"UDP_BTU_COUNT", "4", 8, 4, zql_mdl_get_udp_btu_count},
      {"COMPRESS_MSG", "on", 0, 1, zql_mdl_get_compress_msg},
      {"ZQL_TCP_DETECT", "yes", 0, 1, zql_mdl_get_tcp_detect},
      {"DEC2DOUB", "1", 0, 1, zql_mdl_get_dec2doub},
      {"CHAR_CHECK", "0", 1, 0, zql_mdl_get_chr_chk},
      {"CHAR_TRUNC", "off", 1, 0, zql_mdl_get_chr_trunc},
      {"FNUM2CHAR_MODE", "2", 1, 2, zql_mdl_get_fnum2char_mode},
      {"CONNECT_TIMEOUT", "700", 5000, 700, [m] { return m->s.connect_timeout; }},
      {"LOGIN_ENCRYPT", "0", 1, 0, [m] { return m->s.login_encrypt; }},
      {"LOGIN_MODE", "2", 4, 2, [m] { return m->s.login_mode; }},
      {"EP_SELECTION", "3", 0, 3, [m] { return m->s.ep_selection; }},
      {"AUTO_RECONNECT", "1", 0, 1, [m] { return m->s.auto_reconnect; }},
      {"SWITCH_TIME", "9", 3, 9, [m] { return m->s.switch_time; }},
      {"SWITCH_INTERVAL", "50", 200, 50, [m] { return m->s.switch_interval; }},
      {"LOGIN_VLX_CTRL", "1", 0, 1, [m] { return m->s.login_vlx_ctrl; }},
      {"UKEY_LOGIN", "1", 0, 1, [m] { return m->s.ukey_login; }},
      {"RW_SEPARATE", "1", 0, 1, [m] { return m->s.rw_separate; }},
      {"RW_PERCENT", "100", 25, 100, [m] { return m->s.rw_percent; }},
      {"PROTOCOL_TYPE", "2", 0, 2, [m] { return m->s.protocol_type; }},
      {"MSG_VALIDATE", "0", 1, 0, [m] { return m->s.msg_validate; }},
      {"PREPARE_OPTIMIZE", "1", 0, 1, [m] { return m->s.prepare_optimize; }},
      {"C2P_REBUILD_MODE", "0", -1, 0, [m] { return m->s.c2p_rebuild_mode; }},
      {"QUOTE_REPLACE", "1", 0, 1, [m] { return m->s.quote_replace; }},
      {"IPV6_ZID_FLAG", "1", 0, 1, [m] { return m->s.ipv6_zid_flag; }},
      {"ENABLE_RS_CACHE", "1", 0, 1, [m] { return m->s.enable_rs_cache; }},
      {"RS_CACHE_SIZE", "64", 100, 64, [m] { return m->s.rs_cache_size; }},
      {"RS_REFRESH_FREQ", "5", 30, 5, [m] { return m->s.rs_refresh_freq; }},
      {"TIME_ZONE", "480", INT32_MIN, 480, [m] { return m->s.time_zone; }},
      {"LANGUAGE", "TW", INT32_MIN, 2, zql_mdl_get_lang_id},
      {"ZQL_TRACE", "0", 0, 0, [m] { return m->g.trace; }},
  };
}

TEST_F(CoreFixture, EveryOptionHasItsDefaultWithoutAFile) {
  ASSERT_EQ(zql_init(), 0);
  for (const auto &c : int_options()) {
    if (c.dflt == INT32_MIN) continue;  // taken from the process
    EXPECT_EQ(c.get(), c.dflt) << c.key;
  }
  // The two defaults skipped above: the zone must equal the local one the module found, the
  // language the one mout_get_os_code reports.
  EXPECT_EQ(zql_mdl()->s.time_zone, zql_mdl()->local_tz);
  sdint4 cp, lang;
  mout_get_os_code(&cp, &lang);
  EXPECT_EQ(zql_mdl_get_lang_id(), lang);
  EXPECT_STREQ(zql_mdl_get_libssl_path(), "");
  // Filled beforehand, so that the empty string checked below must have been written by the call.
  char wallet[8] = "x";
  EXPECT_EQ(zql_mdl_get_wallet_dir(wallet, sizeof wallet), 0);
  EXPECT_STREQ(wallet, "");
  EXPECT_EQ(zql_mdl_get_svc_name_lst(), nullptr);
  EXPECT_EQ(zql_mdl_get_use_sess_pool(), 0);
  EXPECT_STREQ(zql_mdl()->g.trace_file, "zql_trace.log");
  EXPECT_STREQ(zql_mdl()->g.msg_trace_file, "zql_msg_trc.log");
  EXPECT_EQ(((udbyte *)zql_mdl_get_udp_info())[0], 1);  // client side
}

// The file is generated from the same table that checks it, so a new row in int_options is covered
// here without further work. Options that are not integers are added by hand and checked one by
// one.
TEST_F(CoreFixture, EveryOptionTakesItsValueFromTheFile) {
  std::string text = "# all options\n";
  for (const auto &c : int_options()) text += std::string(c.key) + " = " + c.value + "\n";
  text +=
      "LIBSSL_LOAD_PATH = /opt/ssl/lib\nWALLET_LOCATION=/var/wallet\n"
      "shake_crypto = libcip\nLOGIN_CERTIFICATE = /c/cert.pem\nKEYWORDS = (kw1, kw2)\n"
      "ZQL_TRACE_FILE = /tmp/t.log\nZQL_MSG_TRACE_FILE = /tmp/m.log\nIPV6_ZID = eth1\n";
  write_conf(text);
  ASSERT_EQ(zql_init(), 0);
  for (const auto &c : int_options()) EXPECT_EQ(c.get(), c.set) << c.key;
  EXPECT_STREQ(zql_mdl_get_libssl_path(), "/opt/ssl/lib");
  zql_module *m = zql_mdl();
  EXPECT_STREQ(m->s.shake_crypto, "libcip");
  EXPECT_STREQ(m->s.login_certificate, "/c/cert.pem");
  EXPECT_STREQ(m->g.trace_file, "/tmp/t.log");
  EXPECT_STREQ(m->g.msg_trace_file, "/tmp/m.log");
  EXPECT_STREQ(m->g.ipv6_zid, "eth1");
  // A null connection asks for the global keyword list. KEYWORDS was written as (kw1, kw2), so
  // finding "KW2" shows that the parentheses and the blank are gone and that case is ignored.
  hash_table *kw = nullptr;
  EXPECT_EQ(zql_mdl_get_enable_keyword_replace(nullptr, &kw), 1);
  EXPECT_EQ(zql_mdl_key_word_exists(kw, "KW2", -3), 1);
  char wallet[32];
  EXPECT_EQ(zql_mdl_get_wallet_dir(wallet, sizeof wallet), 0);
  EXPECT_STREQ(wallet, "/var/wallet");
  // "/var/wallet" needs 12 bytes with its terminator; 4 cannot hold it, and the call must report
  // -1 rather than a cut path.
  char small[4];
  EXPECT_EQ(zql_mdl_get_wallet_dir(small, sizeof small), -1);  // capacity is checked
  // The file itself is read without a warning; the start-up reports that
  // its LIBSSL_LOAD_PATH holds no libraries and that no TLCP library is
  // there.
  std::vector<std::string> w = warnings();
  // Drops just the two kinds of message that are expected on a machine without these libraries;
  // whatever is left would be a complaint about the file.
  std::erase_if(w, [](const std::string &l) {
    return l.find("/opt/ssl/lib/") != std::string::npos ||
           l.find("fail to load lib") != std::string::npos;
  });
  // The part after << is evaluated only when the check fails, so w[0] is not touched while the
  // vector is empty.
  EXPECT_TRUE(w.empty()) << w[0];
}

TEST_F(CoreFixture, OutOfRangeValuesKeepTheDefaultWithAWarning) {
  // UDP_MAX_IDLE is tried with 4 and 61, one step outside 5..60 on either side. The twenty digits
  // of RW_PERCENT do not fit in 64 bits, so they also test overflow in the number parser. For "8x"
  // the getter cannot tell a refused value from a half-read 8, since the default is 8 too; there
  // the warning decides.
  struct bad {
    const char *line;
    std::function<sdint4()> get;
    sdint4 dflt;
  } cases[] = {
      {"UDP_MODE = 3", zql_mdl_get_enable_udp, 2},
      {"UDP_MAX_IDLE = 4", zql_mdl_get_udp_max_idle, 15},
      {"UDP_MAX_IDLE = 61", zql_mdl_get_udp_max_idle, 15},
      {"UDP_BTU_COUNT = 33", zql_mdl_get_udp_btu_count, 8},
      {"UDP_BTU_COUNT = 8x", zql_mdl_get_udp_btu_count, 8},
      {"FNUM2CHAR_MODE = -1", zql_mdl_get_fnum2char_mode, 1},
      {"COMPRESS_MSG = maybe", zql_mdl_get_compress_msg, 0},
      {"RW_PERCENT = 99999999999999999999", [] { return zql_mdl()->s.rw_percent; }, 25},
      {"C2P_REBUILD_MODE = 2", [] { return zql_mdl()->s.c2p_rebuild_mode; }, -1},
  };
  for (const auto &c : cases) {
    write_conf(std::string("UDP_TRACE_MODE = 1\n") + c.line + "\n");
    // The recorded warnings outlive a turn of the loop; without this, the ":2: " of an earlier
    // case would satisfy the check of a later one.
    zqltest::g_warnings.clear();
    ASSERT_EQ(zql_init(), 0);
    EXPECT_EQ(c.get(), c.dflt) << c.line;
    EXPECT_EQ(zql_mdl_get_udp_trace_mode(), 1) << "the rest of the file is read";
    EXPECT_TRUE(warned(":2: ")) << c.line;
    // Shuts the module down so that the next turn starts up again with the file just written.
    zql_deinit();
  }
}

// Ten mistakes in one file, each of which must be reported under its own line number while reading
// goes on to the last line, which is valid and must take effect.
TEST_F(CoreFixture, MalformedLinesAreSkippedAndTheRestIsRead) {
  // Each of the three strings goes past the limit it is meant to test: the key and the path by one
  // character, the line by ten plus the "X = " in front.
  std::string long_key(ZQL_NAME_MAX + 1, 'K');  // longer than a service name
  std::string long_line(ZQL_LINE_MAX + 10, 'v');
  std::string long_path(ZQL_PATH_MAX + 1, 'p');
  // The numbers beside the strings count the newlines written so far. A line put in or taken out
  // shifts those after it, and the list of expected numbers below has to follow.
  write_conf(
      "UDP_MODE 1\n"  // 1: no '='
      "= 5\n"         // 2: no key
      + long_key +
      " = 1\n"  // 3: key too long
      "LIBSSL_LOAD_PATH = " +
      long_path +
      "\n"  // 4: value too long
      "X = " +
      long_line +
      "\n"                   // 5: line too long
      "[bad\n"               // 6: section without ']'
      "UDP_BTU_COUNT = 5\n"  // 7: inside the refused section
      "[]\n"                 // 8: empty section name
      "[svc1]\n"             // 9
      "UDP_MAX_IDLE = 20\n"  // 10: process-wide key in a section
      "NOT_AN_OPTION = 1\n"  // 11: unknown key in a section
      "LOGIN_MODE = 1\n");   // 12: read
  ASSERT_EQ(zql_init(), 0);
  // The colons on both sides keep the numbers apart: ":1: " is not found in ":11: ".
  for (int line : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11})
    EXPECT_TRUE(warned(":" + std::to_string(line) + ": ")) << line;
  EXPECT_FALSE(warned(":9: "));
  EXPECT_FALSE(warned(":12: "));
  EXPECT_EQ(zql_mdl_get_enable_udp(), 2);
  // "UDP_BTU_COUNT = 5" is well formed, yet the default 8 stays, because the line stands under the
  // refused header "[bad".
  EXPECT_EQ(zql_mdl_get_udp_btu_count(), 8);
  EXPECT_EQ(zql_mdl_get_udp_max_idle(), 15);
  EXPECT_STREQ(zql_mdl_get_libssl_path(), "");
  // No line gives svc1 a server list; its section header alone is enough to create the node.
  conf_svc_node *n = zql_mdl_get_svc_name_lst();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, "svc1");
  EXPECT_EQ(n->opts.login_mode, 1);
}

// A header that is not read refuses its section: the keys under it reach
// neither the section before it nor, from the global part, every service.
TEST_F(CoreFixture, AnUnreadHeaderRefusesItsSection) {
  // ZQL_LINE_MAX letters and two brackets make a line two bytes over the limit.
  const std::string long_name(ZQL_LINE_MAX, 'S');
  const struct {
    const char *what;
    // A std::string and not a C string, because the second header has a NUL byte inside. Its
    // length of 5 counts '[', 'S', the NUL, 'X' and ']'; without it the text would end after the
    // 'S'.
    std::string header;
  } cases[] = {
      {"longer than a line", "[" + long_name + "]"},
      {"a NUL byte", std::string("[S\0X]", 5)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // With first set, the header opens the file, and keys that slipped through would change the
    // globals. Otherwise the section of ORA is open before it, and they would land there.
    for (bool first : {true, false}) {
      std::string text = first ? "" : "ORA = h1\n[ORA]\nLOGIN_MODE = 2\n";
      text += c.header + "\nLOGIN_MODE = 1\nSWITCH_TIME = 9\n[S2]\nLOGIN_MODE = 3\n";
      write_conf(text);
      zqltest::g_warnings.clear();
      global_conf conf;
      ASSERT_EQ(conf_get_global_conf_value(0, &conf), 0);
      // 4 and 3 are the built-in defaults; 1 and 9 here would mean that the keys under the refused
      // header reached the globals.
      EXPECT_EQ(conf.s.login_mode, 4);
      EXPECT_EQ(conf.s.switch_time, 3);
      // S2 alone, or ORA and S2: the refused header leaves no node behind.
      EXPECT_EQ(conf.n_svc, first ? 1 : 2);
      if (!first) {
        conf_svc_node *ora = conf_find_svc(&conf, "ORA");
        ASSERT_NE(ora, nullptr);
        // ORA keeps the 2 of its own section, and its switch_time is still the default 3, not the
        // 9 written after the refused header.
        EXPECT_EQ(ora->opts.login_mode, 2);
        EXPECT_EQ(ora->opts.switch_time, 3);
      }
      conf_svc_node *s2 = conf_find_svc(&conf, "S2");
      ASSERT_NE(s2, nullptr);
      // The next readable header ends the refusal, so this key counts again.
      EXPECT_EQ(s2->opts.login_mode, 3);
      const std::string at = ":" + std::to_string(first ? 1 : 4) + ": ";
      EXPECT_TRUE(warned(at)) << "the header's line is named";
      conf_destroy_global_conf(&conf);
    }
  }
}

// The byte order mark must not become part of the first key, nor the carriage return part of a
// value, or neither UDP_MODE nor UDP_MAX_IDLE would be recognised. In the literal, the escape \xBF
// ends by itself before the 'U', which is no hex digit.
TEST_F(CoreFixture, ByteOrderMarkLineEndsAndMistypedKeys) {
  write_conf("\xEF\xBB\xBFUDP_MODE = 1\r\nUDP BTU_COUNT = 5\r\nUDP_MAX_IDLE=20\r\n");
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_mdl_get_enable_udp(), 1);
  EXPECT_EQ(zql_mdl_get_udp_max_idle(), 20);
  EXPECT_TRUE(warned(":2: bad service name UDP BTU_COUNT"));
  // The mistyped key has a blank in it and so cannot be a service name; no node may come of it.
  EXPECT_EQ(zql_mdl_get_svc_name_lst(), nullptr);
}

TEST_F(CoreFixture, MissingOrUnreadableFileLeavesDefaults) {
  // KX_SVC_PATH names a directory without the file: the fake /etc is used.
  write_conf("UDP_MODE = 1\n", etc_);
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_mdl_get_enable_udp(), 1);
  zql_deinit();
  // A directory in place of the file, and no file in /etc: defaults.
  std::filesystem::remove(etc_ + "/kx_svc.conf");
  // A directory under the file's name is an entry that exists but cannot be read, which is a
  // different case from the missing file above.
  std::filesystem::create_directory(dir_ + "/kx_svc.conf");
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_mdl_get_enable_udp(), 2);
  EXPECT_EQ(zql_mdl_get_svc_name_lst(), nullptr);
  zql_deinit();
  global_conf c;
  // The return value tells the cases apart: 0 for a file that was read and also for none at all, 1
  // for one that cannot be used, with the defaults filled in, and -1 for a null target.
  EXPECT_EQ(conf_get_global_conf_value(0, &c), 1);
  EXPECT_EQ(c.found, 0);
  conf_destroy_global_conf(&c);
  EXPECT_EQ(conf_get_global_conf_value(0, nullptr), -1);
}

// Follows service definitions from the file to a connection: the list first, then the global
// options a new connection starts with, then those of a service laid over them, and last the way
// back to the globals.
TEST_F(CoreFixture, ServicesAndTheirSectionsOverrideTheGlobals) {
  write_conf(
      "LOGIN_MODE = 2\n"
      "SWITCH_TIME = 7\n"
      "RECONNECTERRORS = (-70019, -6007)\n"
      "ORA_A = (127.0.0.1:5236, [::1]:5237, db2)\n"
      "ora_b = 10.0.0.1\n"
      "ORA_A = 1.2.3.4\n"  // duplicate: first kept
      "BAD_SVC = (a:0)\n"  // port out of range
      "[ORA_B]\n"
      "LOGIN_MODE = 0\n"
      "RECONNECTERRORS = 1,2,3\n"
      "KEYWORDS = Abc, def\n");
  ASSERT_EQ(zql_init(), 0);
  EXPECT_TRUE(warned("duplicate service ORA_A"));
  EXPECT_TRUE(warned("BAD_SVC = (a:0): bad server list"));
  // The list keeps the order of the file. The second ORA_A and the refused BAD_SVC add nothing, so
  // it ends after two nodes.
  conf_svc_node *a = zql_mdl_get_svc_name_lst();
  ASSERT_NE(a, nullptr);
  conf_svc_node *b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_STREQ(a->name, "ORA_A");
  // The stored list has lost its parentheses and the blanks after the commas; the brackets around
  // the IPv6 address stay, since they set it apart from the port.
  EXPECT_STREQ(a->svr_list, "127.0.0.1:5236,[::1]:5237,db2");
  EXPECT_STREQ(b->svr_list, "10.0.0.1");
  // ora_b, [ORA_B] and Ora_B are one service: definition, section and lookup all ignore case.
  EXPECT_EQ(conf_find_svc(&zql_mdl()->conf, "Ora_B"), b);

  dhenv *env;
  dhcon *con;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  EXPECT_EQ(con->svc_conf.login_mode, 2);
  EXPECT_EQ(con->svc_conf.n_reconnect_errs, 2);
  zql_set_svc_conf(b, con);
  EXPECT_EQ(con->svc_conf.login_mode, 0);   // the section's
  EXPECT_EQ(con->svc_conf.switch_time, 7);  // the global's
  // A list in a section replaces the global one as a whole. Three codes are expected, not the two
  // global ones plus three.
  ASSERT_EQ(con->svc_conf.n_reconnect_errs, 3);
  EXPECT_EQ(con->svc_conf.reconnect_errs[2], 3);
  hash_table *kw = nullptr;
  EXPECT_EQ(zql_mdl_get_enable_keyword_replace(con, &kw), 1);
  EXPECT_EQ(zql_mdl_key_word_exists(kw, "ABC", -3), 1);
  // "De" is merely the start of the keyword "def"; a lookup must match the whole word.
  EXPECT_EQ(zql_mdl_key_word_exists(kw, "De", -3), 0);
  // A port other than the default, so that the reset has something to undo.
  con->attr.login_port = 1;
  zql_reset_svc_conf(con);
  EXPECT_EQ(con->svc_conf.login_mode, 2);
  EXPECT_EQ(con->attr.login_port, ZQL_DEFAULT_PORT);
  EXPECT_EQ(zql_mdl_get_enable_keyword_replace(con, &kw), 0);  // no global KEYWORDS
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

TEST_F(CoreFixture, ListsRemapsAndTheCipherPath) {
  write_conf(
      "USER_REMAP = (Scott,TIGER_USER), (sys,admin)\n"
      "ADDRESS_REMAP = (db1, 10.1.1.1:5236)\n"
      "SSL_CONFIG = (alice, /certs/alice, pw1), (bob,/certs/bob)\n"
      "CIPHER_PATH = /lib/cipher.so\n"
      "IPV6_ZID = eth0\n"
      "USER_REMAP = (only_one)\n");  // refused, first value kept
  ASSERT_EQ(zql_init(), 0);
  // "(only_one)" has no target and is no pair, so the whole line is refused and the map of the
  // first USER_REMAP line stays.
  EXPECT_TRUE(warned(":6: "));
  const zql_remap *r = zql_mdl_get_user_remap_node("SCOTT");
  // The source was written "Scott" and is found as "SCOTT"; the target comes back with its case
  // unchanged.
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->dst, "TIGER_USER");
  EXPECT_EQ(zql_mdl_get_user_remap_node("nobody"), nullptr);
  ASSERT_NE(zql_mdl_get_address_remap_node("DB1"), nullptr);
  char dir[64], pwd[64];
  EXPECT_EQ(zql_mdl_get_ssl_user("Alice", dir, sizeof dir, pwd, sizeof pwd), 1);
  EXPECT_STREQ(dir, "/certs/alice");
  EXPECT_STREQ(pwd, "pw1");
  EXPECT_EQ(zql_mdl_get_ssl_user("carol", dir, sizeof dir, pwd, sizeof pwd), 0);
  // Preset to a value the option cannot have here, so that the 0 checked below must come from the
  // call.
  sdint4 flag = -1;
  char zid[ZQL_NAME_MAX + 1];
  zql_read_cfg_ipv6_zid_flag(nullptr, &flag, zid, sizeof zid);
  EXPECT_EQ(flag, 0);
  EXPECT_STREQ(zid, "eth0");

  global_conf c;
  // The cipher path is handed out only to a caller that passes CONF_FLAG_CIPHER_PATH. The same
  // file read with flag 0 leaves the pointer null.
  ASSERT_EQ(conf_get_global_conf_value(CONF_FLAG_CIPHER_PATH, &c), 0);
  ASSERT_NE(c.cipher_path, nullptr);
  EXPECT_STREQ(c.cipher_path, "/lib/cipher.so");
  conf_destroy_global_conf(&c);
  ASSERT_EQ(conf_get_global_conf_value(0, &c), 0);
  EXPECT_EQ(c.cipher_path, nullptr);
  conf_destroy_global_conf(&c);
  write_conf("IPV6_ZID = " + std::string(ZQL_NAME_MAX + 1, 'z') + "\n");
  ASSERT_EQ(conf_get_global_conf_value(CONF_FLAG_CIPHER_PATH, &c), 0);
  EXPECT_EQ(c.cipher_path, nullptr);
  EXPECT_STREQ(c.g.ipv6_zid, "");  // longer than 128: refused
  conf_destroy_global_conf(&c);
}

// The path may name a directory, in which kx_svc.conf is looked up, or the file itself. One that
// does not exist gives 1, a null path -1.
TEST_F(CoreFixture, ReadingAtAPath) {
  std::string sub = dir_ + "/per_con";
  std::filesystem::create_directory(sub);
  write_conf("S1 = h1:1\n", sub);
  global_conf c;
  EXPECT_EQ(conf_get_global_conf_value_with_path(nullptr, sub.c_str(), &c), 0);
  ASSERT_NE(c.svc_list, nullptr);
  EXPECT_STREQ(c.svc_list->svr_list, "h1:1");
  conf_destroy_global_conf(&c);
  EXPECT_EQ(conf_get_global_conf_value_with_path(nullptr, (sub + "/kx_svc.conf").c_str(), &c), 0);
  conf_destroy_global_conf(&c);
  EXPECT_EQ(conf_get_global_conf_value_with_path(nullptr, (sub + "/none").c_str(), &c), 1);
  conf_destroy_global_conf(&c);
  EXPECT_EQ(conf_get_global_conf_value_with_path(nullptr, nullptr, &c), -1);
}

// The table is indexed by byte value. In the samples, digits, letters, the underscore and bytes
// from 128 up give 1, the single quote 2, the double quote 3 and the others 0; 127 and 128 sit on
// either side of a border.
TEST_F(CoreFixture, KeyMarkTable) {
  ASSERT_EQ(zql_init(), 0);
  const udbyte *k = zql_mdl_get_key_mark_array();
  struct {
    // An int, so that 128 and 255 stay positive as indexes where a plain char may be signed.
    int c;
    udbyte v;
  } cases[] = {{'0', 1},  {'9', 1}, {'a', 1}, {'Z', 1}, {'_', 1}, {128, 1}, {255, 1},
               {'\'', 2}, {'"', 3}, {' ', 0}, {'$', 0}, {0, 0},   {127, 0}};
  for (const auto &c : cases) EXPECT_EQ(k[c.c], c.v) << c.c;
}

TEST_F(CoreFixture, ChangedFileIsReadAgainUnderTheReadLock) {
  write_conf("S1 = h1\nUDP_MODE = 1\n");
  ASSERT_EQ(zql_init(), 0);
  // The refresh returns with the lock held for reading. The service list is looked at between this
  // call and zql_rw_unlock_r, and each refresh needs its own unlock.
  os_rwlock *l = zql_refresh_cfg_val();
  ASSERT_NE(zql_mdl_get_svc_name_lst(), nullptr);
  EXPECT_STREQ(zql_mdl_get_svc_name_lst()->name, "S1");
  conf_svc_node *old = zql_mdl_get_svc_name_lst();
  zql_rw_unlock_r(l);

  write_conf("S2 = h2\nS3 = h3\nUDP_MODE = 2\n");
  l = zql_refresh_cfg_val();
  conf_svc_node *n = zql_mdl_get_svc_name_lst();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, "S2");
  // Read after the list was replaced: a reload must not free the nodes of the former list.
  EXPECT_STREQ(old->name, "S1");  // a connection's old node stays readable
  zql_rw_unlock_r(l);
  EXPECT_EQ(zql_mdl_get_enable_udp(), 1);  // process options stay

  // Unchanged: the same nodes.
  l = zql_refresh_cfg_val();
  EXPECT_EQ(zql_mdl_get_svc_name_lst(), n);
  zql_rw_unlock_r(l);
}

TEST_F(CoreFixture, OptionsFreezeWithTheFirstEnvironment) {
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_mdl()->frozen, 0);
  dhenv *e1, *e2;
  ASSERT_EQ(zql_alloc_env(&e1), 0);
  EXPECT_EQ(zql_mdl()->frozen, 1);
  write_conf("UDP_MODE = 1\nS1 = h\n");
  os_rwlock *l = zql_refresh_cfg_val();
  zql_rw_unlock_r(l);
  // The file now says 1, but the start-up's value, the default 2, remains.
  EXPECT_EQ(zql_mdl_get_enable_udp(), 2);
  ASSERT_EQ(zql_alloc_env(&e2), 0);
  EXPECT_EQ(zql_free_env(e1), 0);
  EXPECT_EQ(zql_free_env(e2), 0);
  // Freeing both environments does not lift the freeze.
  EXPECT_EQ(zql_mdl()->frozen, 1);
}

}  // namespace
