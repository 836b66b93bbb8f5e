// What the driver tells of the attempts of a login: one WARNING each, and
// the final record's detail with each distinct outcome once.
#include "drv_fixture.h"

namespace {

using drvtest::DrvFixture;
using drvtest::g_srv;

TEST_F(DrvFixture, AttemptsAreLoggedAndListedOnTheFinalRecord) {
  write_conf("S2 = a:1,b:2\n");
  no_listener(0);
  drvtest::srv busy;
  busy.code = -6001;
  busy.text = "too many sessions";
  const struct {
    const char *what;
    std::map<std::string, drvtest::srv> servers;  // hosts missing here refuse the connect
    sdint4 rc;
    sdint4 code;  // first record, 0 none
    const char *detail;
    int warnings;
  } cases[] = {
      {"both fail, twice each",
       {{"b", busy}},
       -1,
       -70019,
       "a:1: connect: Connection refused (2 times)\n"
       "b:2: the server refused the login: [-6001] too many sessions (2 times)",
       4},
      // A primary under LOGIN_MODE 4 is not the best level: the rounds go on.
      {"the second takes the login", {{"b", drvtest::srv{}}}, 0, 0, "", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_srv = c.servers;
    zql_svc_ele_clear_all();
    {
      std::lock_guard<std::mutex> g(zqltest::g_log_mu);
      zqltest::g_warnings.clear();
    }
    dhcon *cn = con();
    cn->svc_conf.ep_selection = 1;
    cn->svc_conf.switch_time = 2;
    EXPECT_EQ(login(cn, "S2"), c.rc);
    EXPECT_EQ(diag_code(cn), c.code);
    diag_rec *r = zql_get_diag_nth_rec(&cn->diag, 1);
    EXPECT_EQ(r && r->detail ? std::string(r->detail) : "", real(c.detail));
    int n = 0;
    for (const auto &w : warnings()) n += w.find("login failed at ") != std::string::npos;
    EXPECT_EQ(n, c.warnings);
    EXPECT_TRUE(warned(real("login failed at a:1: connect: Connection refused")));
  }
}

}  // namespace
