// The error-code table and the session error stack.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

// Codes the runtime's own utilities return.
#define EC_OUT_OF_MEMORY (-503)
#define EC_INTERNAL_ERR_DURING_EXEC (-543)
#define EC_INVALID_ROWID (-2300)
#define EC_INVALID_BFILE (-2255)
#define EC_STR_TRUNCATED (-6108)
#define EC_DATA_LOSE (-6149)
#define EC_INVALID_PARAM_VALUE (-6803)

// Languages of the texts, as the message languages of the whole system.
#define KXERR_LANG_CN 0  // simplified Chinese
#define KXERR_LANG_EN 1  // English
#define KXERR_LANG_TW 2  // traditional Chinese
#define KXERR_N_LANG 3

// One row of the table. The texts are UTF-8; "%s" marks an argument.
typedef struct kxerr_inf {
  sdint4 code;
  sdint4 n_args;
  const char *desc[KXERR_N_LANG];  // indexed by language
} kxerr_inf;

// The row of a code, or null.
const kxerr_inf *kxerr_inf_find(sdint4 code);
sdint4 kxerr_inf_count(void);
const kxerr_inf *kxerr_inf_nth(sdint4 i);

// Loading makes the table usable by the error stack; until then pushes do
// nothing. Unloading is for shut-down.
void kxerr_sys_load(void);
void kxerr_sys_unload(void);
sdint4 kxerr_sys_is_loaded(void);

// The process language: taken from LC_ALL, LC_MESSAGES or LANG on first use
// (zh_TW, zh_HK, zh_MO: traditional; other zh: simplified; else English).
sdint4 kxerr_get_lang(void);
// A value outside 0..2 is ignored.
void kxerr_set_lang(sdint4 lang);

// Local code-page conversion of the texts: with a process code page other
// than UTF-8 (1) the texts go through utf_to_local when a host installs one,
// else through the character-set module's g_ucvt.
typedef sdint4 (*kxerr_cvt_fn)(const char *src, sdint4 src_len, sdint4 code_page, char *dst,
                               sdint4 dst_cap, sdint4 *dst_len);
typedef struct kxerr_ucvt {
  kxerr_cvt_fn utf_to_local;
  kxerr_cvt_fn local_to_utf;
  sdint4 local_code;
} kxerr_ucvt;
extern kxerr_ucvt g_kxerr_cvt_space;
extern kxerr_ucvt *g_kxerr_cvt;

// Smallest buffer for the text of one integer argument.
#define KXERR_INT_BUF_LEN 12
// The buffer the callers of kxerr_get_err_desc pass.
#define KXERR_DESC_BUF_LEN 512

// Formats the text of code in the process language into buf of buf_len
// bytes, each "%s" taking the next of argc const char * arguments (a missing
// or null argument gives nothing). The text is NUL-terminated and cut at a
// character boundary when it does not fit; len_out (when given) receives the
// bytes stored. A code without a row gives "Unknown error code <code>".
// Nothing is formatted for a null buffer or a buf_len of 0 (length 0).
// Returns code.
ZQL_EXPORT sdint4 kxerr_get_err_desc(sdint4 code, sdint4 *len_out, char *buf, sdint4 buf_len,
                                     sdint4 argc, ...);
// The same in a given language (outside 0..2: English). Returns buf.
ZQL_EXPORT char *kxerr_get_err_desc_with_langage(sdint4 code, sdint4 lang, char *buf,
                                                 sdint4 buf_len, sdint4 argc, ...);
// Writes value as decimal text into buf (at least KXERR_INT_BUF_LEN bytes)
// and returns buf.
ZQL_EXPORT char *kxerr_set_int(char *buf, sdint4 value);

// ---- The session error stack ----------------------------------------

#define KXERR_STK_MAX 100
#define KXERR_LOC_LEN 64    // location names beyond 63 bytes are cut
#define KXERR_MSG_MAX 2048  // formatted messages beyond this are cut
#define KXERR_TYPE_DEFAULT 5

typedef struct kxerr_stk_ent {
  sdint4 code;
  udbyte type;
  char loc[KXERR_LOC_LEN];
  char *msg;  // kxerr_report_ex's message, or null
} kxerr_stk_ent;

// At most KXERR_STK_MAX entries; a push onto a full stack drops the oldest
// entry and counts it in n_dropped, so the top is always the latest error.
typedef struct kxerr_stk {
  udint4 n;
  udint4 first;  // slot of the oldest entry
  udint4 n_dropped;
  kxerr_stk_ent ents[KXERR_STK_MAX];
} kxerr_stk;

// Records code with the reporting function's name. Nothing before the table
// is loaded, for a null env or one without a stack, or when the top entry
// already holds the same code from the same location.
ZQL_EXPORT void kxerr_stk_push(rt_env *env, sdint4 code, const char *loc, sdint4 type);
// Records code with a printf-formatted message of at most KXERR_MSG_MAX
// bytes under the same rules (an entry equal to the top replaces the top's
// message). Returns code.
ZQL_EXPORT sdint4 kxerr_report_ex(rt_env *env, sdint4 type, sdint4 code, const char *fn,
                                  const char *fmt, ...) __attribute__((format(printf, 5, 6)));
ZQL_EXPORT void kxerr_stk_clear(rt_env *env);

// Entries counted from the top (0 = latest); null beyond the stack.
sdint4 kxerr_stk_get_n(const rt_env *env);
const kxerr_stk_ent *kxerr_stk_get_nth(const rt_env *env, sdint4 from_top);

// Frees the messages of a stack that is going away.
void kxerr_stk_release(kxerr_stk *stk);

ZQL_C_END
