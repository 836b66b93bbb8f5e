// The descriptor table, the records and the access by number and name.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "err/elog.h"
#include "ini_fixture.h"
#include "support/temp.h"

namespace {

// Turns integer answers of different widths into decimal text, so one table can hold them next to
// string answers.
std::string I(long long v) { return std::to_string(v); }
// Building a std::string from a null pointer is undefined, so null becomes "(null)". That also
// keeps it apart from empty text: ini_get_class_str(31) wants "(null)", while ini_get_str_value
// with number -1 wants "".
std::string S(const char *p) { return p ? p : "(null)"; }

// One row of the table test: a call, and its answer written as text.
struct Case {
  // A label printed when the row fails. It is not evaluated, so it has to be kept in step with the
  // lambda by hand.
  const char *call;
  // Runs when the loop reaches the row, not while the table is built, so it sees what the rows
  // before it stored.
  std::function<std::string()> fn;
  std::string want;
};

// The rows share one set of records and run in table order; the fixture resets them after the last
// row, not between rows. A row that stores a value leaves it for those below, so a new row should
// first set whatever it reads.
TEST_F(IniRecords, CallsAndTheirAnswers) {
  const Case cases[] = {
      {"ini_get_para_num()", [] { return I(ini_get_para_num()); }, "1083"},
      {"ini_get_kxini_count()", [] { return I(ini_get_kxini_count()); }, "1083"},
      {"ini_get_kxini_array_index(\"ctl_path\")",
       [] { return I(ini_get_kxini_array_index("ctl_path")); }, "0"},
      {"ini_get_kxini_array_index(\"Dpc_Tenancy\")",
       [] { return I(ini_get_kxini_array_index("Dpc_Tenancy")); }, "998"},
      {"ini_get_kxini_array_index(\"NO_SUCH_PARA\")",
       [] { return I(ini_get_kxini_array_index("NO_SUCH_PARA")); }, "-1"},
      {"ini_get_kxini_array_index(\"CTL_PATH \")",
       [] { return I(ini_get_kxini_array_index("CTL_PATH ")); }, "-1"},
      {"ini_get_kxini_array_index(\"\")", [] { return I(ini_get_kxini_array_index("")); }, "-1"},
      {"ini_get_kxini_array_index(null)", [] { return I(ini_get_kxini_array_index(nullptr)); },
       "-1"},
      {"ini_get_para_name(1082)", [] { return S(ini_get_para_name(1082)); }, "NO_USE_2"},
      {"ini_para_is_integer(2)", [] { return I(ini_para_is_integer(2)); }, "1"},
      {"ini_para_is_string(3)", [] { return I(ini_para_is_string(3)); }, "1"},
      {"ini_para_is_string(90)", [] { return I(ini_para_is_string(90)); }, "1"},
      {"ini_para_is_double(273)", [] { return I(ini_para_is_double(273)); }, "1"},
      {"ini_para_is_integer(273)", [] { return I(ini_para_is_integer(273)); }, "0"},
      {"ini_para_is_integer_from_name(\"ctl_bak_num\")",
       [] { return I(ini_para_is_integer_from_name("ctl_bak_num")); }, "1"},
      {"ini_para_is_integer_from_name(\"NO_SUCH_PARA\")",
       [] { return I(ini_para_is_integer_from_name("NO_SUCH_PARA")); }, "0"},
      {"ini_para_is_double_from_name(\"ckpt_flush_rate\")",
       [] { return I(ini_para_is_double_from_name("ckpt_flush_rate")); }, "1"},
      {"ini_para_is_double_from_name(\"NO_SUCH_PARA\")",
       [] { return I(ini_para_is_double_from_name("NO_SUCH_PARA")); }, "0"},
      {"ini_get_value_ex(ctx, 2, 1)", [] { return I(ini_get_value_ex(nullptr, 2, 1)); }, "1"},
      {"ini_get_value_ex(ctx, 2, 2)", [] { return I(ini_get_value_ex(nullptr, 2, 2)); }, "100"},
      {"ini_get_class_str(28)", [] { return S(ini_get_class_str(28)); }, "mem only"},
      {"ini_get_class_str(0)", [] { return S(ini_get_class_str(0)); }, "files location"},
      {"ini_get_class_str(31)", [] { return S(ini_get_class_str(31)); }, "(null)"},
      {"ini_get_class_str(-1)", [] { return S(ini_get_class_str(-1)); }, "(null)"},
      {"ini_get_dpc_mode_by_name(\"bs\")", [] { return I(ini_get_dpc_mode_by_name("bs")); }, "4"},
      {"ini_get_dpc_mode_by_name(\"Mp\")", [] { return I(ini_get_dpc_mode_by_name("Mp")); }, "1"},
      {"ini_get_dpc_mode_by_name(\"XP\")", [] { return I(ini_get_dpc_mode_by_name("XP")); }, "0"},
      {"ini_get_dpc_mode_by_name(\"MPX\")", [] { return I(ini_get_dpc_mode_by_name("MPX")); }, "0"},
      {"ini_maybe_zero(593, 0)", [] { return I(ini_maybe_zero(593, 0)); }, "1"},
      {"ini_maybe_zero(593, 5)", [] { return I(ini_maybe_zero(593, 5)); }, "0"},
      {"ini_maybe_zero(2, 0)", [] { return I(ini_maybe_zero(2, 0)); }, "0"},
      {"ini_is_visible(953)", [] { return I(ini_is_visible(953)); }, "0"},
      {"ini_is_visible(713)", [] { return I(ini_is_visible(713)); }, "0"},
      {"ini_is_visible(2)", [] { return I(ini_is_visible(2)); }, "1"},
      {"ini_is_secini(463)", [] { return I(ini_is_secini(463)); }, "1"},
      {"ini_is_secini(464)", [] { return I(ini_is_secini(464)); }, "1"},
      {"ini_is_secini(2)", [] { return I(ini_is_secini(2)); }, "0"},
      {"ini_can_not_modify(0)", [] { return I(ini_can_not_modify(0)); }, "1"},
      {"ini_can_not_modify(2)", [] { return I(ini_can_not_modify(2)); }, "0"},
      {"ini_can_not_modify(912) (dynamic, hidden)", [] { return I(ini_can_not_modify(912)); }, "1"},
      {"ini_is_sys_para(2)", [] { return I(ini_is_sys_para(2)); }, "1"},
      {"ini_is_sys_para(9)", [] { return I(ini_is_sys_para(9)); }, "0"},
      {"ini_get_option_paras_count()", [] { return I(ini_get_option_paras_count()); }, "29"},
      {"ini_get_option_paras()[28].para", [] { return I(ini_get_option_paras()[28].para); },
       I(INI_PAGE_CHKSUM_POLICY)},
      {"ini_is_kxinit_option_ini(INSTANCE_NAME)",
       [] { return I(ini_is_kxinit_option_ini(INI_INSTANCE_NAME)); }, "1"},
      {"ini_is_dpc_tenant_forbid_ini(463) (security)",
       [] { return I(ini_is_dpc_tenant_forbid_ini(463)); }, "1"},
      {"ini_is_dpc_tenant_forbid_ini(0) (option)",
       [] { return I(ini_is_dpc_tenant_forbid_ini(0)); }, "1"},
      {"ini_is_dpc_tenant_forbid_ini(1080)", [] { return I(ini_is_dpc_tenant_forbid_ini(1080)); },
       "1"},
      {"ini_is_dpc_tenant_forbid_ini(2)", [] { return I(ini_is_dpc_tenant_forbid_ini(2)); }, "0"},
      {"ini_is_xbox(977)", [] { return I(ini_is_xbox(977)); }, "1"},
      {"ini_is_xbox(978)", [] { return I(ini_is_xbox(978)); }, "0"},
      {"ini_index_invalid_for_sp(8)", [] { return I(ini_index_invalid_for_sp(8)); }, "0"},
      {"ini_index_invalid_for_sp(0)", [] { return I(ini_index_invalid_for_sp(0)); }, "1"},
      {"ini_get_str_add_as_null(7)", [] { return I(ini_get_str_add_as_null(7)); }, "1"},
      {"ini_get_str_add_as_null(2)", [] { return I(ini_get_str_add_as_null(2)); }, "0"},
      {"ini_get_value(1083)", [] { return I(ini_get_value(nullptr, nullptr, 1083)); }, "0"},
      {"ini_get_str_value(-1)", [] { return S(ini_get_str_value(nullptr, -1)); }, ""},
      {"ini_dynamic_version_inc()", [] { return I(ini_dynamic_version_inc()); }, "0"},
      {"ini_set_str_value(INSTANCE_NAME, 129 bytes)",
       [] { return I(ini_set_str_value(INI_INSTANCE_NAME, std::string(129, 'a').c_str())); },
       "-838"},
      {"ini_set_str_value(INSTANCE_NAME, 128 bytes)",
       [] { return I(ini_set_str_value(INI_INSTANCE_NAME, std::string(128, 'a').c_str())); }, "0"},
      {"ini_set_str_value(NLS_NUMERIC_CHARACTERS, \".,;\")",
       [] { return I(ini_set_str_value(INI_NLS_NUMERIC_CHARACTERS, ".,;")); }, "-838"},
      {"ini_set_str_value(CTL_BAK_NUM, \"1\") (not a text row)",
       [] { return I(ini_set_str_value(INI_CTL_BAK_NUM, "1")); }, "-838"},
      {"ini_set_str_value_with_len(SVR_LOG_FILE_PATH, \"/tmp/x/\", 7)",
       [] {
         // The length counts, not the NUL: 7 bytes of "/tmp/x/yyy" are "/tmp/x/", and the trailing
         // slash is then dropped, which leaves "/tmp/x".
         ini_set_str_value_with_len(INI_SVR_LOG_FILE_PATH, "/tmp/x/yyy", 7);
         return S(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH));
       },
       "/tmp/x"},
      {"ini_set_str_value(SVR_LOG_FILE_PATH, \"x/\")",
       [] {
         // The trailing slash is dropped from a relative path too, and from a value given without
         // a length.
         ini_set_str_value(INI_SVR_LOG_FILE_PATH, "x/");
         return S(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH));
       },
       "x"},
      {"ini_set_str_value(SVR_LOG_FILE_PATH, \"/\")",
       [] {
         // A path that is nothing but the slash keeps it; stripping it would turn the root
         // directory into an empty path.
         ini_set_str_value(INI_SVR_LOG_FILE_PATH, "/");
         return S(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH));
       },
       "/"},
      {"ini_set_str_value(TRACE_PATH, null)",
       [] {
         // Stores a text first, so that the empty answer shows null clearing the value rather than
         // a field that was empty all along.
         ini_set_str_value(INI_TRACE_PATH, "abc");
         ini_set_str_value(INI_TRACE_PATH, nullptr);
         return S(ini_get_str_value(nullptr, INI_TRACE_PATH));
       },
       ""},
      {"ini_get_sess_value_string(buf, SQLTUNE_CATEGORY)",
       [] {
         // Static storage starts zeroed, so the fields of this session record that are not set
         // here read as 0 or empty.
         static ini_info sess;
         strcpy(sess.sqltune_category, "MINE");
         return S(ini_get_sess_value_string(&sess, INI_SQLTUNE_CATEGORY));
       },
       "MINE"},
      {"ini_get_sess_value_string(buf, TRACE_PATH)",
       [] {
         // The session and the record in force hold different texts, so the answer shows which was
         // read. For this row it is the one in force, unlike SQLTUNE_CATEGORY above, which comes
         // from the session.
         static ini_info sess;
         strcpy(sess.trace_path, "session's");
         ini_set_str_value(INI_TRACE_PATH, "in force");
         return S(ini_get_sess_value_string(&sess, INI_TRACE_PATH));
       },
       "in force"},
      {"ini_get_value(ctx, session, SORT_BUF_SIZE) (session row)",
       [] {
         // With 77 in the session and 20 in force, the answer 77 shows that a session row prefers
         // the caller's record.
         static ini_info sess;
         sess.sort_buf_size = 77;
         ini_set_value(INI_SORT_BUF_SIZE, 20);
         return I(ini_get_value(nullptr, &sess, INI_SORT_BUF_SIZE));
       },
       "77"},
      {"ini_get_value(ctx, session, CTL_BAK_NUM) (dynamic row)",
       [] {
         // The same setup on a dynamic row gives the opposite result: the session's 77 is passed
         // over for the 10 in force.
         static ini_info sess;
         sess.ctl_bak_num = 77;
         ini_set_value(INI_CTL_BAK_NUM, 10);
         return I(ini_get_value(nullptr, &sess, INI_CTL_BAK_NUM));
       },
       "10"},
      {"ini_get_value_ex(ctx, 2, 3) (the default record)",
       [] {
         // The default and the value in force differ, 10 against 12, so selector 3 can be seen to
         // read the default record.
         default_ini_info.ctl_bak_num = 10;
         ini_set_value(INI_CTL_BAK_NUM, 12);
         return I(ini_get_value_ex(nullptr, 2, 3));
       },
       "10"},
      {"ini_set_file_value(2, 5) then ini_get_tmp_ini_value(2)",
       [] {
         // An earlier row left 12 in force. Zeroing it here makes the second half of "5/0" show
         // that ini_set_file_value changes the temporary record and leaves the one in force alone.
         ini_set_value_low(2, 0, 0);
         ini_set_file_value(2, 5);
         return I(ini_get_tmp_ini_value(nullptr, 2)) + "/" + I(ini_get_value(nullptr, nullptr, 2));
       },
       "5/0"},
      {"ini_set_double_value_low(CKPT_FLUSH_RATE, 2.5, 0)",
       [] {
         // 2.5 is exact in binary, so multiplying by 10 and truncating gives 25 with no rounding
         // loss.
         ini_set_double_value_low(INI_CKPT_FLUSH_RATE, 2.5, 0);
         return I((long long)(ini_get_double_value(nullptr, INI_CKPT_FLUSH_RATE) * 10));
       },
       "25"},
      {"ini_get_ini_path(buf) of a 300-byte path",
       [] {
         // Filling the whole field leaves no NUL inside it, and the 'z' bytes in buf would
         // lengthen the result if the getter wrote no terminator. The answer 256 means the getter
         // ends the text itself, so a caller's buffer needs at least 257 bytes.
         memset(global_ini_info.ini_path, 'p', sizeof global_ini_info.ini_path);
         char buf[300];
         memset(buf, 'z', sizeof buf);
         ini_get_ini_path(buf);
         return I((long long)strlen(buf));
       },
       "256"},
      {"ini_set_dpc_magic(0xABCD) then ini_get_dpc_magic()",
       [] {
         ini_set_dpc_magic(0xABCD);
         return I(ini_get_dpc_magic());
       },
       I(0xABCD)},
      {"cfg_rand_data(out)",
       [] {
         // Presetting the buffer to 0xEE (238) shows where writing stops: 13 bytes change and the
         // last three still read 238. The output is a fixed sequence, which is why it can be
         // compared.
         udbyte out[16];
         memset(out, 0xEE, sizeof out);
         cfg_rand_data(out);
         std::string s;
         for (udbyte b : out) s += I(b) + " ";
         return s;
       },
       "1 2 3 4 5 6 7 8 9 10 11 12 13 238 238 238 "},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which call failed.
  for (const Case &c : cases) EXPECT_EQ(c.fn(), c.want) << c.call;
}

// Sets each mode in turn and asks all the role functions, so each is checked for the modes it must
// refuse as well as those it accepts.
TEST_F(IniRecords, NodeRoleTestsByMode) {
  struct Test {
    // The expectation comes from the modes string, not from the name: is_dpc_sp_or_bp, for
    // instance, answers 1 in mode 4 as well as in 2 and 3.
    const char *name;
    sdint4 (*fn)(void);
    const char *modes;  // the DPC_MODE values 0..4 for which it answers 1
  } tests[] = {{"is_dpc_sys", is_dpc_sys, "1234"},
               {"is_dpc_mp", is_dpc_mp, "1"},
               {"is_dpc_bp", is_dpc_bp, "2"},
               {"is_dpc_sp", is_dpc_sp, "3"},
               {"is_dpc_bs", is_dpc_bs, "4"},
               {"is_dpc_bp_or_mp", is_dpc_bp_or_mp, "12"},
               {"is_dpc_mp_or_bs", is_dpc_mp_or_bs, "14"},
               {"is_dpc_bp_or_bs", is_dpc_bp_or_bs, "24"},
               {"is_dpc_sp_or_bs", is_dpc_sp_or_bs, "34"},
               {"is_dpc_sp_or_mp", is_dpc_sp_or_mp, "13"},
               {"is_dpc_sp_or_bp", is_dpc_sp_or_bp, "234"},
               {"is_dpc_bp_or_mp_or_bs", is_dpc_bp_or_mp_or_bs, "124"},
               {"is_dpc_sp_or_mp_or_bs", is_dpc_sp_or_mp_or_bs, "134"}};
  // Mode 5 lies past the last role. It is stored and read back unchanged, yet no role function may
  // answer 1 for it.
  for (udint4 mode = 0; mode <= 5; mode++) {
    ini_set_value(INI_DPC_MODE, mode);
    EXPECT_EQ(ini_get_dpc_mode(), (sdint4)mode);
    for (const Test &t : tests) {
      // The mode becomes a digit that is looked up in the string: mode 2 finds '2' in "24", so
      // is_dpc_bp_or_bs must answer 1, while mode 3 finds nothing and wants 0.
      const bool want = mode <= 4 && strchr(t.modes, (char)('0' + mode)) != nullptr;
      EXPECT_EQ(t.fn(), want ? 1 : 0) << t.name << " mode " << mode;
    }
  }
}

// Every row's three pointers address one field of the three records at the
// row's offset; the two rows the catalogue marks carry another offset.
TEST_F(IniRecords, ValuePointersAndOffsetsAgree) {
  // As char pointers the three bases make each subtraction below a distance in bytes, comparable
  // with the row's offset.
  const char *g = (const char *)&global_ini_info;
  const char *t = (const char *)&temp_ini_info;
  const char *d = (const char *)&default_ini_info;
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    const kxini_alterable &r = kxini_alter_array_1[n];
    // The unsigned type makes the range check cover both ends: a pointer before the record wraps
    // to a huge number and fails the comparison with sizeof(ini_info).
    const size_t off = (const char *)r.value - g;
    EXPECT_LT(off, sizeof(ini_info)) << r.name;
    EXPECT_EQ((const char *)r.file_value - t, (ptrdiff_t)off) << r.name;
    EXPECT_EQ((const char *)r.default_value - d, (ptrdiff_t)off) << r.name;
    // For these two rows the stored offset must differ from the field's real place, so code that
    // needs their value has to go through the pointers, not through offset.
    if (n == INI_AUDIT_KEEP_DAYS || n == INI_DCR_ONE_NODE)
      EXPECT_NE(r.offset, off) << r.name;
    else
      EXPECT_EQ(r.offset, off) << r.name;
  }
  // instance_name must stay the first field of the record, at offset 0.
  EXPECT_EQ((void *)global_ini_info.instance_name, (void *)&global_ini_info);
}

// Two parameter numbers can address one field, so a write through either name shows under the
// other. The first pair is written from both sides, with 1 and then 0, to show that neither name
// is a one-way copy.
TEST_F(IniRecords, AliasPairsShareOneValue) {
  ini_set_value(INI_MAIL_INI, 1);
  EXPECT_EQ(ini_get_value2(nullptr, INI_MAL_INI), 1);
  ini_set_value(INI_MAL_INI, 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_MAIL_INI), 0);
  ini_set_value(INI_MONITOR_SYNC_EVENT, 42);
  EXPECT_EQ(ini_get_value2(nullptr, INI_MONITOR_TIME), 42);
  // ASSERT, because the comparison after it means nothing if the text was refused.
  ASSERT_EQ(ini_set_str_value(INI_HA_INST_CHECK_IP, "10.0.0.1,10.0.0.2"), 0);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_HA_OTHER_INST_IP), "10.0.0.1,10.0.0.2");
  // The shared field is 325 bytes for both names.
  EXPECT_EQ(ini_set_str_value(INI_HA_OTHER_INST_IP, std::string(324, '1').c_str()), 0);
  // 324 characters and the NUL fill the 325 bytes exactly; one character more is refused,
  // whichever of the two names is used.
  EXPECT_EQ(ini_set_str_value(INI_HA_INST_CHECK_IP, std::string(325, '1').c_str()), -838);
}

// This field takes 31 characters, and a refused value must leave the old text whole rather than
// cut short.
TEST_F(IniRecords, ATooLongTextIsRefusedAndNothingCopied) {
  // A known text goes in first, so that a partial copy by the refused call would show.
  ASSERT_EQ(ini_set_str_value(INI_REDO_UNTIL_LSN, "12345"), 0);
  EXPECT_EQ(ini_set_str_value(INI_REDO_UNTIL_LSN, std::string(32, '9').c_str()), -838);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_REDO_UNTIL_LSN), "12345");
  // The limit applies to the length passed, not to the source: 31 bytes of a 40-character string
  // are accepted, and the stored text ends after them.
  EXPECT_EQ(ini_set_str_value_with_len(INI_REDO_UNTIL_LSN, std::string(40, '9').c_str(), 31), 0);
  EXPECT_EQ(strlen(ini_get_str_value(nullptr, INI_REDO_UNTIL_LSN)), 31u);
}

// Pointer identity tells where the text lives: it starts in the record's own array, moves to the
// heap when a value outgrows that, and stays there.
TEST_F(IniRecords, CacheListsMoveToOneHeapBufferAndIgnoreTooLongValues) {
  for (sdint4 n : {INI_RS_CACHE_TABLES, INI_CLT_CACHE_TABLES}) {
    SCOPED_TRACE(ini_get_para_name(n));
    // The second argument picks the record: 0 is the one in force, and 1, used by the load-list
    // test, the temporary one.
    ini_set_long_str_value(n, 0, "T1", 2);
    const char *inl = ini_get_str_value(nullptr, n);
    EXPECT_STREQ(inl, "T1");
    // Tried while the text is still inline: an oversized value must neither trigger the move to
    // the heap nor disturb "T1".
    ini_set_long_str_value(n, 0, std::string(40000, 'x').c_str(), 40000);
    EXPECT_EQ(ini_get_str_value(nullptr, n), inl);
    EXPECT_STREQ(ini_get_str_value(nullptr, n), "T1");
    ini_set_long_str_value(n, 0, std::string(1000, 'y').c_str(), 1000);
    const char *heap = ini_get_str_value(nullptr, n);
    EXPECT_NE(heap, inl);
    EXPECT_EQ(strlen(heap), 1000u);
    // A short value does not go back to the inline array. It is written into the same buffer, so a
    // pointer fetched earlier now shows the new text.
    ini_set_long_str_value(n, 0, "0123456789", 10);
    EXPECT_EQ(ini_get_str_value(nullptr, n), heap);
    EXPECT_STREQ(heap, "0123456789");
    // The buffer holds 32,767 bytes and the NUL (ASan sees an overrun).
    ini_set_long_str_value(n, 0, std::string(32767, 'z').c_str(), 32767);
    EXPECT_EQ(ini_get_str_value(nullptr, n), heap);
    // One byte over the limit is ignored without an error; the first byte is still 'z', not 'w'.
    ini_set_long_str_value(n, 0, std::string(32768, 'w').c_str(), 32768);
    EXPECT_EQ(heap[0], 'z');
  }
}

// Unlike the cache lists, these buffers are sized to the value, so a longer one replaces the
// buffer and pointers fetched before it must not be kept.
TEST_F(IniRecords, LoadListsKeepAHeapBufferForShorterValues) {
  for (sdint4 n : {INI_LOAD_TABLE, INI_DB_FILE_NAME_CONVERT}) {
    SCOPED_TRACE(ini_get_para_name(n));
    ini_set_long_str_value(n, 1, std::string(600, 'a').c_str(), 600);
    const char *heap = ini_get_tmp_ini_str_value(nullptr, n);
    EXPECT_EQ(strlen(heap), 600u);
    ini_set_long_str_value(n, 1, std::string(300, 'b').c_str(), 300);
    EXPECT_EQ(ini_get_tmp_ini_str_value(nullptr, n), heap);
    // Comparing the whole text also checks the new terminator: without it, the rest of the old 'a'
    // bytes would follow the 300 'b's.
    EXPECT_EQ(std::string(heap), std::string(300, 'b'));
    // A longer value than the one stored gets a new buffer of its size.
    ini_set_long_str_value(n, 1, std::string(2000, 'c').c_str(), 2000);
    // The address is fetched again here because the old pointer may no longer be valid.
    EXPECT_EQ(strlen(ini_get_tmp_ini_str_value(nullptr, n)), 2000u);
    // The record in force is apart.
    EXPECT_STREQ(ini_get_str_value(nullptr, n), "");
  }
  // Other numbers are ignored; LOAD_HTABLE reads its accumulated list.
  ini_set_long_str_value(INI_CTL_PATH, 0, "x", 1);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_CTL_PATH), "");
  // The accumulated list is filled by hand with a text other than the one set next, so the answer
  // "A,B" shows which field the getter reads.
  strcpy(global_ini_info.load_htable_all, "A,B");
  ini_set_long_str_value(INI_LOAD_HTABLE, 0, "B", 1);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_LOAD_HTABLE), "A,B");
}

// Freeing wipes key rows and releases list buffers but keeps ordinary values, so it is not a full
// reset; the fixture clears the rest with memset.
TEST_F(IniRecords, FreeingARecordZeroesItsKeysAndGivesBackListBuffers) {
  ini_set_str_value(INI_GLOBAL_DB_KEY, "secret-db-key");
  ini_set_str_value(INI_GLOBAL_HMAC_KEY, "secret-hmac");
  ini_set_value(INI_GLOBAL_DB_KEY_LEN, 13);
  ini_set_value(INI_KXSTUB_KEY, 0x5eC7e7);
  ini_set_value(INI_CTL_BAK_NUM, 10);
  ini_set_long_str_value(INI_RS_CACHE_TABLES, 0, std::string(1000, 'y').c_str(), 1000);
  // Teardown frees this same record again, so a freed record must be left in a state that can be
  // freed twice.
  ini_info_free(&global_ini_info);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_GLOBAL_DB_KEY), "");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_GLOBAL_HMAC_KEY), "");
  EXPECT_EQ(ini_get_value2(nullptr, INI_GLOBAL_DB_KEY_LEN), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_KXSTUB_KEY), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_CTL_BAK_NUM), 10);
  // The list must point back at the record's own array, not at the released buffer.
  EXPECT_EQ(ini_get_str_value(nullptr, INI_RS_CACHE_TABLES), global_ini_info.rs_cache_tables_buf);
  // Checked against the whole table, so marking another row secret, or inserting a row that shifts
  // these numbers, fails here until the list is updated.
  const sdint4 secret[] = {627, 628, 629, 630, 713, 724, 725, 726, 727, 953, 954};
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    const bool want = std::find(std::begin(secret), std::end(secret), n) != std::end(secret);
    EXPECT_EQ(ini_is_secret(n), want ? 1 : 0) << n;
  }
}

TEST_F(IniRecords, TheReaderMarksAndClearsKeysMetInTheFile) {
  // The descriptor table is shared by all tests in the process, so this also checks that nothing
  // before left the flag raised.
  ASSERT_EQ(kxini_alter_array_1[INI_DPC_MODE].write_flag, 0u);
  ini_mark_infile(INI_DPC_MODE);
  ini_mark_infile(INI_CTL_BAK_NUM);  // already 1: not recorded
  EXPECT_EQ(kxini_alter_array_1[INI_DPC_MODE].write_flag, 1u);
  EXPECT_EQ(infile_num, 1u);
  // Undoes just the recorded rows: DPC_MODE drops back to 0, while CTL_BAK_NUM, whose flag was 1
  // beforehand, keeps it.
  ini_set_infile_value();
  EXPECT_EQ(kxini_alter_array_1[INI_DPC_MODE].write_flag, 0u);
  EXPECT_EQ(kxini_alter_array_1[INI_CTL_BAK_NUM].write_flag, 1u);
  EXPECT_EQ(infile_num, 0u);
}

// The name index answers what a scan in number order answers, for every name
// in every case and for near misses.
TEST_F(IniRecords, NameIndexAgreesWithTheScan) {
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    std::string name = ini_get_para_name(n);
    std::string lower = name, mixed = name;
    for (size_t i = 0; i < name.size(); i++) {
      lower[i] = (char)tolower(name[i]);
      // Lowers the odd positions, so CTL_PATH becomes CtL_PaTh.
      if (i % 2) mixed[i] = lower[i];
    }
    for (const std::string &s : {name, lower, mixed}) {
      // Expecting exactly n also requires names to be unique regardless of case; a duplicate would
      // be found under one number and fail for the other.
      EXPECT_EQ(ini_get_kxini_array_index(s.c_str()), n) << s;
      EXPECT_EQ(ini_get_kxini_array_index_scan(s.c_str()), n) << s;
    }
    // Near misses are compared with the scan instead of with -1, since a shortened or extended
    // name could happen to be another row's name.
    for (const std::string &s : {name + "_", name.substr(1), name + " "}) {
      EXPECT_EQ(ini_get_kxini_array_index(s.c_str()), ini_get_kxini_array_index_scan(s.c_str()))
          << s;
    }
  }
}

// Record 103 goes to the event log only for a real change of a row written
// always (write_flag 1), and never for a key row.
TEST_F(IniRecords, Record103OnlyForARealChange) {
  testsupport::TempDir tmp("zql_ini");
  ASSERT_TRUE(tmp.ok());
  elog_set_log_dir((tmp.path + "/log").c_str());
  ASSERT_EQ(elog_dll_var_init(1, 0, "zql", "initest", 0, 0), 0);
  const std::string path = elog_get_file_path();
  // The record starts at zero, so this is a real change; the last argument 0 keeps it out of the
  // log.
  ini_set_value_low(INI_CTL_BAK_NUM, 10, 0);
  ini_set_value(INI_CTL_BAK_NUM, 10);                     // no change
  ini_set_value_low(INI_CTL_BAK_NUM, 12, 0);              // log off
  ini_set_value(INI_CTL_BAK_NUM, 11);                     // logged
  ini_set_value(INI_DPC_MODE, 2);                         // write_flag 0
  ini_set_value(INI_GLOBAL_SVR_KEY_LEN, 32);              // a key row
  ini_set_double_value_low(INI_CKPT_FLUSH_RATE, 0.5, 1);  // logged
  ini_set_double_value_low(INI_CKPT_FLUSH_RATE, 0.5, 1);  // no change
  // Logging is stopped and the directory setting cleared before the file is read, so later tests
  // do not write into this temporary directory.
  elog_disable();
  elog_set_log_dir(nullptr);
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  std::string text = all.str();
  size_t lines = 0;
  // Counts occurrences of the phrase; p++ steps past the start of each match so that the next
  // search moves on.
  for (size_t p = 0; (p = text.find("INI parameter", p)) != std::string::npos; p++) lines++;
  EXPECT_EQ(lines, 2u) << text;
  // The original value 12 shows that the change made with logging off did take effect, though it
  // left no record.
  EXPECT_NE(text.find("INI parameter CTL_BAK_NUM changed, the original value 12, new value 11"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INI parameter CKPT_FLUSH_RATE changed, the original value 0.000000, new "
                      "value 0.500000"),
            std::string::npos)
      << text;
}

}  // namespace

// Before the records start (and after teardown) the getters answer the
// built-in defaults and the texts are empty; no tenant is found.
TEST(IniBeforeStart, BuiltInDefaultsAndNothingFound) {
  // This test has no fixture, so it clears what earlier tests left and does not start the records.
  ini_test_reset();
  EXPECT_EQ(ini_get_value2(nullptr, INI_CTL_BAK_NUM), 10);
  EXPECT_EQ(ini_get_value2(nullptr, INI_BDTA_SIZE), 1000);
  EXPECT_EQ(ini_get_value2(nullptr, INI_DPC_MODE), 0);
  EXPECT_EQ(ini_get_value2(nullptr, INI_SVR_LOG), 0);
  EXPECT_EQ(ini_get_value(nullptr, nullptr, INI_PORT_NUM), 5236u);
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_SVR_LOG_FILE_PATH), "");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_RS_CACHE_TABLES), "");
  EXPECT_STREQ(ini_get_tmp_ini_str_value(nullptr, INI_LOAD_HTABLE), "");
  EXPECT_EQ(ini_find_tenant_ini(7), nullptr);
  // The allocating lookup also answers null here: with no registry, it does not create a tenant.
  EXPECT_EQ(ini_find_tenant_ini_with_alloc(nullptr, 7, nullptr), nullptr);
  // Starting the records reads them: zero until they are filled.
  ini_mutex_create();
  EXPECT_EQ(ini_get_value2(nullptr, INI_CTL_BAK_NUM), 0);
  // Going back to unstarted brings the default 10 back, so the fallback depends on the current
  // state and not on whether the records were ever started.
  ini_test_reset();
  EXPECT_EQ(ini_get_value2(nullptr, INI_CTL_BAK_NUM), 10);
}

// Before cfg_dll_hook_init every slot is empty; a host's slots land in
// argument order.
TEST(CfgHook, SlotsInArgumentOrder) {
  ini_test_reset();
  // Goes through the structure byte by byte, so a new slot is covered without changing the test.
  const char *p = (const char *)&global_cfg_hook;
  for (size_t i = 0; i < sizeof global_cfg_hook; i++) ASSERT_EQ(p[i], 0) << i;
  void *v[CFG_HOOK_SLOTS];
  // Made-up addresses that are compared but not called. Each encodes its index, so slot 12 must
  // hold 0x100C.
  for (int i = 0; i < CFG_HOOK_SLOTS; i++) v[i] = (void *)(uintptr_t)(0x1000 + i);
  // The 34 arguments are written out, so a change to CFG_HOOK_SLOTS needs a matching change to
  // this call.
  cfg_hook *h = cfg_dll_hook_init(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                                  v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19],
                                  v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27], v[28],
                                  v[29], v[30], v[31], v[32], v[33]);
  EXPECT_EQ(h, &global_cfg_hook);
  // Slots sampled from the first to the last: an argument inserted, dropped or swapped on the way
  // shifts at least one of those after it.
  EXPECT_EQ((void *)h->hash_create, v[0]);
  EXPECT_EQ((void *)h->decrypt_svr_key, v[12]);
  EXPECT_EQ((void *)h->hj_global_size_set, v[19]);
  EXPECT_EQ((void *)h->str_to_int64, v[24]);
  EXPECT_EQ((void *)h->decrypt_hmac_key, v[31]);
  EXPECT_EQ((void *)h->env_reads_tenant, v[33]);
  // Takes the made-up addresses out again; without a fixture no teardown does it, and a later test
  // could jump to one.
  ini_test_reset();
}
