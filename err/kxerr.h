// The error-code table and the texts of its codes. The session error stack
// that records codes is part of the environment record (knl/rt_env.h).
#pragma once

#include "base/kx_base.h"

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
// else through the character-set module's converter (kxerr_set_mbs_cvt).
typedef sdint4 (*kxerr_cvt_fn)(const char *src, sdint4 src_len, sdint4 code_page, char *dst,
                               sdint4 dst_cap, sdint4 *dst_len);
typedef struct kxerr_ucvt {
  kxerr_cvt_fn utf_to_local;
  kxerr_cvt_fn local_to_utf;
  sdint4 local_code;
} kxerr_ucvt;
extern kxerr_ucvt g_kxerr_cvt_space;
extern kxerr_ucvt *g_kxerr_cvt;

// The character-set module sits above this table, so it hands its UTF-8 to
// local converter in as the library loads (pub/mbs/kx_cvt.cpp); until
// then, or with null, texts without a host converter stay UTF-8. The
// arguments are those of kx_UtfToLocal.
typedef sdint4 (*kxerr_mbs_cvt_fn)(const char *src, slength src_len, sdint4 code_page, char *dst,
                                   slength dst_len, slength *chars, slength *src_used,
                                   slength *dst_used);
void kxerr_set_mbs_cvt(kxerr_mbs_cvt_fn fn);

// Smallest buffer for the text of one integer argument.
#define KXERR_INT_BUF_LEN 12
// The buffer the callers of kxerr_get_err_desc pass.
#define KXERR_DESC_BUF_LEN 512
// Formatted texts and messages beyond this are cut.
#define KXERR_MSG_MAX 2048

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

ZQL_C_END
