// The DPC parameter message: built at defaults and after changes, applied,
// and refused whole when cut, out of range or of a mismatched kind.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sync.h"
#include "dpc_golden.inc"
#include "err/elog.h"
#include "ini_fixture.h"
#include "knl/mem2_pool.h"

namespace {

// Fixture for messages that carry parameter values between nodes. Sender and receiver share
// global_ini_info here, so a test encodes one state, puts another in place by struct assignment,
// decodes, and compares values or the whole struct. Whole-struct comparison is how the tests show
// that a refused message left nothing behind.
class DpcMsg : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    // Brings the integer parameters to their defaults, since the reference bytes and the "changes
    // nothing" test are built on them.
    for (sdint4 n = 0; n < KXINI_COUNT; ++n)
      if (kxini_extra_array[n].type == INI_TYPE_INT) ini_set_value_low(n, ini_default_value(n), 0);
    // Without these two values a decode of unchanged defaults would still alter the struct, and
    // the memcmp checks would fail.
    ini_set_value_low(INI_DDL_AUTO_COMMIT, 1, 0);  // what every decode leaves
    ini_set_value_low(INI_STHD_FLAG, 0, 0);
  }
  std::vector<udbyte> encode() {
    std::vector<udbyte> m(ini_dpc_encode_len(nullptr));
    // The length function and the encoder must agree, because the buffer is allocated from the
    // former.
    EXPECT_EQ(ini_dpc_encode(nullptr, m.data()), m.size());
    return m;
  }
  // Decodes from a heap copy of exactly len bytes, so that ASan sees any read past it.
  static sdint4 decode(const std::vector<udbyte> &m, size_t len) {
    // A cut to length 0 still gets a one-byte buffer, but the decoder is told 0.
    std::unique_ptr<udbyte[]> copy(new udbyte[len ? len : 1]);
    memcpy(copy.get(), m.data(), len);
    return ini_dpc_decode(nullptr, copy.get(), (udint4)len);
  }
  // Offset of the item of parameter n.
  static size_t item_at(const std::vector<udbyte> &m, sdint4 n) {
    // Steps over the 2-byte item count. An item starts with a 2-byte length that counts itself,
    // followed by the 4-byte parameter number. The loop ends on a match, so n must be in the
    // message.
    size_t at = 2;
    for (;;) {
      udint4 num;
      memcpy(&num, &m[at + 2], 4);
      if ((sdint4)num == n) return at;
      udint2 il;
      memcpy(&il, &m[at], 2);
      at += il;
    }
  }
};

TEST_F(DpcMsg, DefaultsMakeFiftyEightItemsThatChangeNothing) {
  const std::vector<udbyte> m = encode();
  udint2 count;
  memcpy(&count, m.data(), 2);
  EXPECT_EQ(count, 58);
  EXPECT_EQ(ini_check_para_need_sync_for_dpc(INI_ORA_DATE_FMT), 1);
  EXPECT_EQ(ini_check_para_need_sync_for_dpc(INI_MAX_SESSIONS), 0);
  const ini_info before = global_ini_info;
  // Success is reported as the number of bytes consumed, here the whole message.
  EXPECT_EQ(decode(m, m.size()), (sdint4)m.size());
  EXPECT_EQ(memcmp(&before, &global_ini_info, sizeof before), 0);
  // A count of zero is a valid message; its two bytes are consumed.
  const std::vector<udbyte> empty{0, 0};
  EXPECT_EQ(decode(empty, 2), 2);
}

TEST_F(DpcMsg, DefaultsMatchTheStructReference) {
  const std::vector<udbyte> m = encode();
  // Must stop the test on a mismatch, as the memcmp below relies on equal sizes.
  ASSERT_EQ(m.size(), sizeof k_dpc_golden);
  EXPECT_EQ(memcmp(m.data(), k_dpc_golden, m.size()), 0);
}

TEST_F(DpcMsg, EachSynchronisedParameterChangedTravels) {
  // Kind 0 is an integer, 1 a double and 2 a text; each is set and read through its own functions.
  for (const mpp_kxini_check &c : mpp_kxini_check_arr) {
    const sdint4 n = (sdint4)c.para;
    SCOPED_TRACE(kxini_alter_array_1[n].name);
    const udint4 min = kxini_alter_array_1[n].min, max = kxini_alter_array_1[n].max;
    const ini_info base = global_ini_info;
    if (c.kind == 0) {
      // Picks a limit that differs from the current value: with a range of 0 to 3 and a current 0
      // it sends 3, and with a current 3 it sends 0.
      const udint4 v = ini_get_value(nullptr, nullptr, n) == max ? min : max;
      ini_set_value_low(n, v, 0);
      const std::vector<udbyte> m = encode();
      global_ini_info = base;  // the receiver differs
      ASSERT_EQ(decode(m, m.size()), (sdint4)m.size());
      EXPECT_EQ(ini_get_value(nullptr, nullptr, n), v);
    } else if (c.kind == 1) {
      ini_set_double_value_low(n, 42.5, 0);
      const std::vector<udbyte> m = encode();
      global_ini_info = base;
      ASSERT_EQ(decode(m, m.size()), (sdint4)m.size());
      EXPECT_EQ(ini_get_double_value(nullptr, n), 42.5);
    } else {
      ini_set_str_value(n, "8.1,8.2");
      const std::vector<udbyte> m = encode();
      global_ini_info = base;
      ASSERT_EQ(decode(m, m.size()), (sdint4)m.size());
      EXPECT_STREQ(ini_get_str_value(nullptr, n), "8.1,8.2");
    }
    // Restores the start values so that the next parameter is tested alone.
    global_ini_info = base;
  }
}

TEST_F(DpcMsg, CutAtEveryOffsetIsRefusedWithNothingApplied) {
  // The sent values differ from those put in force below, so a partly applied message would show
  // up in the memcmp.
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "v1");
  const std::vector<udbyte> m = encode();
  ini_set_value_low(INI_COMPATIBLE_MODE, 0, 0);
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "");
  const ini_info before = global_ini_info;
  // Runs from the empty message up to one byte short of the full one, so cuts fall inside the
  // count, lengths, names and values.
  for (size_t cut = 0; cut < m.size(); ++cut) {
    ASSERT_EQ(decode(m, cut), INI_EC_BAD_MSG) << cut;
    ASSERT_EQ(memcmp(&before, &global_ini_info, sizeof before), 0) << cut;
  }
}

TEST_F(DpcMsg, BitFlipsAreRefusedWholeOrAppliedWhole) {
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  const std::vector<udbyte> m = encode();
  const ini_info before = global_ini_info;
  size_t refused = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      std::vector<udbyte> f = m;
      // Flips one bit per decode, eight decodes for a byte.
      f[i] ^= (udbyte)(1u << b);
      const sdint4 rc = decode(f, f.size());
      // A flip inside a value may still leave a valid message, so both outcomes are allowed. A
      // negative return must come with an untouched struct.
      if (rc < 0) {
        ++refused;
        ASSERT_EQ(memcmp(&before, &global_ini_info, sizeof before), 0) << i << " " << b;
      }
      // An accepted flip may have changed a parameter, which would spoil the comparison for the
      // next one.
      global_ini_info = before;
    }
  }
  // Makes sure that the branch with the comparison ran at least once.
  EXPECT_GT(refused, 0u);
}

TEST_F(DpcMsg, BadItemsAndUnknownNames) {
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  // Sent as 77 and then set to 5 locally, so reading 77 proves that the item was applied.
  ini_set_value_low(INI_BF_SIZE, 77, 0);
  std::vector<udbyte> m = encode();
  ini_set_value_low(INI_COMPATIBLE_MODE, 0, 0);
  ini_set_value_low(INI_BF_SIZE, 5, 0);
  const ini_info before = global_ini_info;

  // A name this table lacks is skipped; the others apply.
  std::vector<udbyte> unknown = m;
  const size_t li = item_at(unknown, INI_LENGTH_IN_CHAR);
  // Both the number and the name have to be unknown, since a known name is enough to find the
  // parameter. Replacing the last letter, giving LENGTH_IN_CHAX, keeps the item length correct.
  const udint4 big = 5000;
  memcpy(&unknown[li + 2], &big, 4);
  unknown[li + 2 + 4 + strlen("LENGTH_IN_CHAR") - 1] = 'X';
  EXPECT_EQ(decode(unknown, unknown.size()), (sdint4)unknown.size());
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_COMPATIBLE_MODE), 2u);
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_BF_SIZE), 77u);
  global_ini_info = before;

  // A number known under another name is looked up by the name.
  std::vector<udbyte> renumbered = m;
  const udint4 other = INI_MAX_SESSIONS;
  // The item of INI_BF_SIZE now carries the number of INI_MAX_SESSIONS but keeps its name, and 77
  // must still reach INI_BF_SIZE.
  memcpy(&renumbered[item_at(renumbered, INI_BF_SIZE) + 2], &other, 4);
  EXPECT_EQ(decode(renumbered, renumbered.size()), (sdint4)renumbered.size());
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_BF_SIZE), 77u);
  global_ini_info = before;

  // Each entry damages the INI_ORA_DATE_FMT item, whose offset it receives. Length 1 is invalid
  // because the length field alone takes two bytes.
  struct Bad {
    const char *what;
    void (*spoil)(std::vector<udbyte> &, size_t at);
  } bads[] = {
      {"value above the maximum",
       [](std::vector<udbyte> &f, size_t at) {
         const udint4 v = 0xFFFFFFFFu;
         // Skips the length (2), the number (4), the name with its terminator (12 + 1) and the
         // kind byte (1), so the value starts at offset 20 of the item and the kind sits at 19.
         memcpy(&f[at + 2 + 4 + strlen("ORA_DATE_FMT") + 2], &v, 4);
       }},
      {"kind double for an integer",
       [](std::vector<udbyte> &f, size_t at) { f[at + 2 + 4 + strlen("ORA_DATE_FMT") + 1] = 1; }},
      {"kind 9",
       [](std::vector<udbyte> &f, size_t at) { f[at + 2 + 4 + strlen("ORA_DATE_FMT") + 1] = 9; }},
      {"item length past the end",
       [](std::vector<udbyte> &f, size_t at) {
         const udint2 v = 0xFFFF;
         memcpy(&f[at], &v, 2);
       }},
      {"item length 1", [](std::vector<udbyte> &f, size_t at) { f[at] = 1, f[at + 1] = 0; }},
  };
  for (const Bad &b : bads) {
    SCOPED_TRACE(b.what);
    // Starts from an intact copy so that the damage does not add up over the cases.
    std::vector<udbyte> f = m;
    b.spoil(f, item_at(f, INI_ORA_DATE_FMT));
    EXPECT_EQ(decode(f, f.size()), INI_EC_BAD_MSG);
    // Items before the bad one are not applied either.
    EXPECT_EQ(memcmp(&before, &global_ini_info, sizeof before), 0);
  }
}

}  // namespace

namespace {

// Strict decimal parser installed as the str_to_int64 hook. "-7" sets sign to -1, reads 7 and
// gives -7. An empty text or a lone "-" returns -6, and so does a blank, so the blanks in " -7 ,
// -8" must be removed before the call.
sdint4 dec_to_int64(const char *text, udint4 len, sdint8 *out) {
  sdint8 v = 0, sign = 1;
  udint4 i = 0;
  if (len && text[0] == '-') sign = -1, i = 1;
  if (i == len) return -6;
  for (; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9') return -6;
    v = v * 10 + (text[i] - '0');
  }
  *out = sign * v;
  return 0;
}

TEST_F(DpcMsg, AnEventListTheLogRefusesIsDroppedWholeAndTheRestApplies) {
  global_cfg_hook.str_to_int64 = dec_to_int64;
  elog_kxerr_clear();
  // A code watched beforehand shows whether a decode left the watch list alone or replaced it.
  elog_kxerr_set(-5, 1);
  ini_set_value_low(INI_BF_SIZE, 66, 0);
  // The empty entry between the commas is what gets this list refused.
  ini_set_str_value(INI_ELOG_ERR_ARR, "-7,,-8");
  const std::vector<udbyte> bad = encode();
  ini_set_str_value(INI_ELOG_ERR_ARR, " -7 , -8");
  const std::vector<udbyte> good = encode();
  ini_set_value_low(INI_BF_SIZE, 5, 0);
  ini_set_str_value(INI_ELOG_ERR_ARR, "");

  // Unlike a malformed item, a refused event list does not fail the message: the full length is
  // returned and INI_BF_SIZE is applied.
  EXPECT_EQ(decode(bad, bad.size()), (sdint4)bad.size());
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_BF_SIZE), 66u);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_ELOG_ERR_ARR), "");
  EXPECT_EQ(elog_kxerr_is_watched(-5), 1);  // not emptied
  // -7 is valid and stands before the empty entry, yet it is not watched, so the list is taken
  // whole or not at all.
  EXPECT_EQ(elog_kxerr_is_watched(-7), 0);

  EXPECT_EQ(decode(good, good.size()), (sdint4)good.size());
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_ELOG_ERR_ARR), " -7 , -8");
  // An accepted list replaces the watched codes instead of adding to them.
  EXPECT_EQ(elog_kxerr_is_watched(-5), 0);
  EXPECT_EQ(elog_kxerr_is_watched(-7), 1);
  EXPECT_EQ(elog_kxerr_is_watched(-8), 1);
  // Keeps the watched codes from carrying over into later tests.
  elog_kxerr_clear();
}

}  // namespace

namespace {

// One item of kind 0 for parameter n with value v, as a message of one item.
std::vector<udbyte> one_int_item(sdint4 n, udint4 v) {
  // Item count, item length, encoded index, then a 4-byte value.
  std::vector<udbyte> m(2 + 2 + ini_index_encode_len(n, 0) + 4);
  // The item length leaves out the count but includes its own two bytes, as item_at expects.
  const udint2 count = 1, ilen = (udint2)(m.size() - 2);
  memcpy(&m[0], &count, 2);
  memcpy(&m[2], &ilen, 2);
  const udint4 rl = ini_index_encode(&m[4], n, 0);
  memcpy(&m[4 + rl], &v, 4);
  return m;
}

// Same exact-size copy as decode, but runs the variant that compares the message with the values
// in force instead of applying it.
sdint4 check(const std::vector<udbyte> &m, size_t len) {
  std::unique_ptr<udbyte[]> copy(new udbyte[len ? len : 1]);
  memcpy(copy.get(), m.data(), len);
  return ini_dpc_decode_and_check(nullptr, copy.get(), (udint4)len);
}

TEST_F(DpcMsg, CheckAgainstTheValuesInForce) {
  ini_set_value_low(INI_COMPATIBLE_MODE, 2, 0);
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "v1");
  ini_set_double_value_low(INI_UNDO_RETENTION, 90.5, 0);
  const std::vector<udbyte> m = encode();
  const ini_info before = global_ini_info;
  // A message built from the current state agrees with it and is consumed whole.
  EXPECT_EQ(check(m, m.size()), (sdint4)m.size());

  struct Case {
    const char *what;
    void (*change)();
  } cases[] = {
      {"integer", [] { ini_set_value_low(INI_COMPATIBLE_MODE, 3, 0); }},
      {"double", [] { ini_set_double_value_low(INI_UNDO_RETENTION, 90.25, 0); }},
      {"text", [] { ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "v2"); }},
      {"text prefix", [] { ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "v"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Taken after the change, because the check has to leave the differing value in place as well.
    const ini_info changed = global_ini_info;
    EXPECT_EQ(check(m, m.size()), INI_EC_BAD_MSG);
    EXPECT_EQ(memcmp(&changed, &global_ini_info, sizeof changed), 0);  // a check changes nothing
    global_ini_info = before;
  }
  for (size_t cut = 0; cut < m.size(); ++cut) ASSERT_EQ(check(m, cut), INI_EC_BAD_MSG) << cut;

  // A kind this node does not agree with is a mismatch, not a skip.
  std::vector<udbyte> kind = one_int_item(INI_UNDO_RETENTION, 0);
  EXPECT_EQ(check(kind, kind.size()), INI_EC_BAD_MSG);
}

TEST_F(DpcMsg, CheckOfDpc2pcKeepsOnlyTheLowThreeBitsOfOurs) {
  // 9 is binary 1001, and its low three bits give 1. Sending 1 therefore matches, as does 9
  // itself; 8 shares just the bit above those three and is refused.
  ini_set_value_low(INI_DPC_2PC, 9, 0);
  struct Case {
    udint4 sent;
    bool match;
  } cases[] = {{9, true}, {1, true}, {0, false}, {8, false}, {2, false}};
  for (const Case &c : cases) {
    const std::vector<udbyte> m = one_int_item(INI_DPC_2PC, c.sent);
    EXPECT_EQ(check(m, m.size()), c.match ? (sdint4)m.size() : INI_EC_BAD_MSG) << c.sent;
  }
  // Only DPC_2PC is compared that way.
  ini_set_value_low(INI_BF_SIZE, 9, 0);
  // 9 and 1 agree in their low three bits, yet for this parameter they are a mismatch.
  const std::vector<udbyte> bf = one_int_item(INI_BF_SIZE, 1);
  EXPECT_EQ(check(bf, bf.size()), INI_EC_BAD_MSG);
}

TEST_F(DpcMsg, MppCheckMessageMatchesTheStructReference) {
  std::vector<udbyte> m(ini_get_mpp_check_build_msg_len(nullptr));
  ASSERT_EQ(ini_get_mpp_check_build_msg(nullptr, m.data()), m.size());
  ASSERT_EQ(m.size(), sizeof k_mpp_check_golden);
  EXPECT_EQ(memcmp(m.data(), k_mpp_check_golden, m.size()), 0);

  // A changed text and double travel in the parameter's own form.
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "abc");
  ini_set_double_value_low(INI_UNDO_RETENTION, 2.5, 0);
  std::vector<udbyte> c(ini_get_mpp_check_build_msg_len(nullptr));
  ASSERT_EQ(ini_get_mpp_check_build_msg(nullptr, c.data()), c.size());
  // A double takes 8 bytes whatever its value, so the growth comes from the three characters of
  // "abc".
  EXPECT_EQ(c.size(), m.size() + 3);
  // Walks the message from behind its 2-byte head. Entries carry neither name nor length, so the
  // reader depends on the order and kinds of mpp_kxini_check_arr.
  size_t at = 2;
  for (const mpp_kxini_check &r : mpp_kxini_check_arr) {
    udint2 num;
    memcpy(&num, &c[at], 2);
    ASSERT_EQ(num, r.para);
    at += 2;
    if (r.para == INI_UNDO_RETENTION) {
      double d;
      memcpy(&d, &c[at], 8);
      EXPECT_EQ(d, 2.5);
    } else if (r.para == INI_ALLOWED_CLIENT_VERSIONS) {
      EXPECT_STREQ((const char *)&c[at], "abc");
    }
    // Step by kind: 8 bytes for a double, the text with its terminator for a string, 4 for an
    // integer. "abc" takes 4.
    at += r.kind == 1 ? 8 : r.kind == 2 ? strlen((const char *)&c[at]) + 1 : 4;
  }
  // The entries must fill the message exactly, with nothing left over.
  EXPECT_EQ(at, c.size());
}

// The in-force value of n in a synchronisation message without names.
bool sync_entry_value(const udbyte *m, udint4 len, sdint4 n, udint4 *u, double *d, std::string *t) {
  udint4 at = 0;
  // at must not pass len, because the subtraction is unsigned.
  while (len - at >= 4) {
    sdint4 num;
    memcpy(&num, m + at, 4);
    at += 4;
    // The size of an entry follows from its parameter's type, so the walk cannot continue past an
    // unknown number.
    if (num < 0 || num >= KXINI_COUNT) return false;
    const udbyte type = kxini_extra_array[num].type;
    // An entry holds two values, with the one in force first: 2 x 4 bytes for an integer, 2 x 8
    // for a double.
    udint4 vlen = 8;
    if (type == INI_TYPE_DOUBLE) vlen = 16;
    if (type == INI_TYPE_STR || type == INI_TYPE_LIST) {
      udint4 l1, l2;
      memcpy(&l1, m + at, 4);
      memcpy(&l2, m + at + 4 + l1, 4);
      // Two length-prefixed texts without terminators. With lengths 7 and 0 the entry takes 8 + 7
      // + 0 = 15 bytes.
      vlen = 8 + l1 + l2;
      if (num == n) t->assign((const char *)m + at + 4, l1);
    }
    if (num == n) {
      memcpy(u, m + at, 4);
      // Both outputs are filled whatever the type, and the caller uses the one that fits. Eight
      // bytes are present even for integers and texts, thanks to the second value or the two
      // lengths.
      memcpy(d, m + at, 8);
      return true;
    }
    at += vlen;
  }
  return false;
}

TEST_F(DpcMsg, EachSynchronisedParameterChangedDecodesInAChildWhoseStateDiffers) {
  ini_set_value_low(INI_DPC_MODE, INI_DPC_MODE_MP, 0);
  const ini_info base = global_ini_info;
  for (const mpp_kxini_check &c : mpp_kxini_check_arr) {
    const sdint4 n = (sdint4)c.para;
    SCOPED_TRACE(kxini_alter_array_1[n].name);
    const udint4 min = kxini_alter_array_1[n].min, max = kxini_alter_array_1[n].max;
    const udint4 v = ini_get_value(nullptr, nullptr, n) == max ? min : max;
    if (c.kind == 0) ini_set_value_low(n, v, 0);
    if (c.kind == 1) ini_set_double_value_low(n, 42.5, 0);
    if (c.kind == 2) ini_set_str_value(n, "8.1,8.2");
    const std::vector<udbyte> m = encode();
    udint4 slen = 0;
    udbyte *sync = nullptr;
    // Built while the changed value is still in force; the restore below must come after both
    // messages.
    ini_sync_msg_build_dpc(nullptr, 0, &slen, &sync);
    // Read-only parameters are expected to be absent from the synchronisation message, although
    // the DPC message carries them.
    const bool in_sync = kxini_alter_array_1[n].kind != INI_KIND_READ_ONLY;
    global_ini_info = base;
    // The child works on its own copy of the globals, so its decode leaves the parent's values
    // alone.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's values stay at the defaults: the message brings the change.
      bool ok = decode(m, m.size()) == (sdint4)m.size();
      udint4 su = 0;
      double sd = 0;
      std::string st;
      const bool found = sync_entry_value(sync, slen, n, &su, &sd, &st);
      // Being absent when expected, or present when not, fails the child.
      ok = ok && found == in_sync;
      // The decoded value is checked for all integers, the synchronised one just where an entry
      // was found.
      if (c.kind == 0) ok = ok && ini_get_value(nullptr, nullptr, n) == v && (!found || su == v);
      if (c.kind == 1)
        ok = ok && ini_get_double_value(nullptr, n) == 42.5 && (!found || sd == 42.5);
      if (c.kind == 2)
        ok = ok && strcmp(ini_get_str_value(nullptr, n), "8.1,8.2") == 0 &&
             (!found || st == "8.1,8.2");
      // The exit status carries the result, since a test failure recorded in the child would not
      // reach the parent. _exit also skips the exit handlers inherited from the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails too, because WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The builder allocates the message and the caller has to free it.
    mem_free(nullptr, sync);
    global_ini_info = base;
  }
}

}  // namespace
