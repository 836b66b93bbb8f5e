// Texts where this system's dialect, Python's configparser and inih agree,
// and the rows where this system differs on purpose.
#include <string.h>

#include <string>

#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "text_env.h"

#ifdef ZQL_HAVE_INIH
#include <ini.h>
#endif

namespace {

struct RefRow {
  const char *text;
  const char *calls;
};

const RefRow k_ref_rows[] = {
#include "line_ref.inc"
};

std::string g_calls;

sdint4 on_section(rt_env *, void *, const char *name, void **, void **, const char *) {
  g_calls += std::string(g_calls.empty() ? "" : "|") + "[" + name + "]";
  return 0;
}
sdint4 on_key(rt_env *, void *, void *, void *, const char *key, const char *value, const char *) {
  g_calls += std::string(g_calls.empty() ? "" : "|") + key + "=" + value;
  return 0;
}

class RefReader : public TextEnv {
 protected:
  void SetUp() override {
    TextEnv::SetUp();
    ini_other_family fam{on_section, on_key, nullptr, nullptr, nullptr};
    ini_other_family_set(INI_OTHER_MAL, &fam);
  }
  void TearDown() override {
    ini_other_family_set(INI_OTHER_MAL, nullptr);
    TextEnv::TearDown();
  }
  std::string ours(const std::string &text) {
    g_calls.clear();
    EXPECT_EQ(
        ini_read_other_text(&env, "ref", text.data(), (udint4)text.size(), INI_OTHER_MAL, nullptr),
        0);
    return g_calls;
  }
};

TEST_F(RefReader, AgreesWithConfigparser) {
  for (const RefRow &r : k_ref_rows) EXPECT_EQ(ours(r.text), r.calls) << r.text;
}

#ifdef ZQL_HAVE_INIH
struct InihCalls {
  std::string calls;
  std::string section;
};

int inih_handler(void *user, const char *section, const char *name, const char *value) {
  auto *c = (InihCalls *)user;
  if (c->calls.empty() || c->section != section) {
    c->calls += std::string(c->calls.empty() ? "" : "|") + "[" + section + "]";
    c->section = section;
  }
  c->calls += std::string("|") + name + "=" + value;
  return 1;
}

TEST_F(RefReader, AgreesWithInih) {
  for (const RefRow &r : k_ref_rows) {
    InihCalls c;
    ASSERT_EQ(ini_parse_string(r.text, inih_handler, &c), 0) << r.text;
    EXPECT_EQ(c.calls, r.calls) << r.text;
    EXPECT_EQ(ours(r.text), c.calls) << r.text;
  }
}
#endif

struct QuoteRow {
  const char *value_text;
  const char *value;
};

const QuoteRow k_pg_quote_rows[] = {
#include "pg_quote_ref.inc"
};

TEST(IniQuotedValues, AgreeWithPostgresqlConf) {
  char key[INI_LINE_BUF];
  char value[INI_LINE_BUF];
  for (const QuoteRow &r : k_pg_quote_rows) {
    std::string line = std::string("zql.k = ") + r.value_text;
    EXPECT_EQ(ini_decode_line(line.c_str(), key, value), 1) << line;
    EXPECT_STREQ(key, "zql.k");
    EXPECT_STREQ(value, r.value) << line;
  }
}

// Where this system's dialect differs from the references on purpose.
TEST_F(RefReader, DifferencesOfThisDialect) {
  struct Case {
    const char *text;
    const char *ours;
    const char *why;
  } cases[] = {
      // configparser keeps "a;b" (no inline comments by default).
      {"[s]\nk = a;b\n", "[s]|k=a", "';' starts a comment after a value"},
      // Both references keep the quotes.
      {"[s]\nk = 'it''s'\n", "[s]|k=it's", "single quotes with a doubled quote"},
      // Both references take the key before any section as an error.
      {"k = 1\n[s]\n", "k=1|[s]", "keys before the first section reach the family"},
      // A line that is no key line is skipped, not an error.
      {"[s]\njunk\nk=1\n", "[s]|k=1", "lines that do not split are skipped"},
  };
  for (const Case &c : cases) EXPECT_EQ(ours(c.text), c.ours) << c.why;
}

}  // namespace
