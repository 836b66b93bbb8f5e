// The services a host lends the value library through global_dta_hook: one
// index per slot (0-38) and the signature its callers use. Callers read a
// slot with DTA_HOOK_FN and handle an empty one as they document; a slot
// is called only through the type named here.
//
// Some older callers name a slot by its byte offset in the table (8 bytes
// a slot): offset 152 is slot 19 and offset 192 slot 24. The indices below
// are the one numbering; DTA_HOOK_OFFSET gives the offset of an index.
#pragma once

#include "base/kx_base.h"
#include "dta/dta_var.h"

ZQL_C_BEGIN

enum dta_hook_slot {
  DTA_HOOK_OBJ_ID = 0,             // address of the 16-byte object id of an object-table record
  DTA_HOOK_INDEX_OWNER = 1,        // owner object of a secondary index
  DTA_HOOK_ROW_NUMBER = 2,         // 48-bit row number of a record without a stored rowid
  DTA_HOOK_PSEUDO12_CLUSTER = 3,   // pseudo-column -12 of a cluster record
  DTA_HOOK_PSEUDO12 = 4,           // pseudo-column -12 of any other record
  DTA_HOOK_CLASS_DESC = 5,         // class description of a class id
  DTA_HOOK_SESSION_OF_ID = 6,      // session of a session id, or none
  DTA_HOOK_VERSION_PSEUDO = 7,     // fills a version-query pseudo-column (-4 .. -10)
  DTA_HOOK_SLOT8 = 8,              // a plain pointer of the host; not called
  DTA_HOOK_LOB_READ_NOTICE = 9,    // a TEXT or BLOB value was read from a record
  DTA_HOOK_FLD_LOCATE_FIXED = 10,  // locates a fixed-position column
  DTA_HOOK_FLD_LOCATE = 11,        // locates a column behind variable ones
  DTA_HOOK_FLD_LOCATE_FROM = 12,   // as 11, from a remembered column
  DTA_HOOK_FLD_DECRYPT = 13,       // decrypts a column's stored bytes (at most 33,023)
  DTA_HOOK_CLASS_PROPERTY = 14,    // property 4 or 6 of a class description
  DTA_HOOK_LOB_CMP = 15,           // compares two LOB values
  DTA_HOOK_LOB_DUMP_FILL = 16,     // fills an in-row LOB's data for the unload dump; the batch
                                   // LOB folds read a BLOB's bytes through it (bop/bfd.h)
  DTA_HOOK_LOB_DUMP_PREPARE = 17,  // prepares it; the LOB folds open the LOB through it
  DTA_HOOK_HIDDEN_INT = 18,        // hidden INTEGER (pseudo-column -13) of a record
  DTA_HOOK_EP_SEQNO = 19,          // the node's EP sequence number, 0xFFFF for none
  DTA_HOOK_ROWID_FORM = 20,        // 1: rowids take 12 bytes, else the host's 8-byte form
  DTA_HOOK_ROWID_TO_8 = 21,        // kxrd to the 8-byte form
  DTA_HOOK_INDEX_HAS_INT = 22,     // whether a secondary index carries the hidden INTEGER
  DTA_HOOK_CAST_TZ = 23,           // cast to TIME or DATETIME WITH TIME ZONE
  DTA_HOOK_LOB_CHECK = 24,         // checks (mode 0) or prepares (mode 1) LOB data in a value
  DTA_HOOK_JSON_CMP = 25,          // compares two JSON values, as 15
  DTA_HOOK_LOB_READ_NOTICE2 = 26,  // as 9, under mode word 2
  DTA_HOOK_FLD_LOCATE_VAR = 27,    // locates a column from a variable-data offset
  DTA_HOOK_OBJ_ID_OFF = 28,        // offset of the object id in an object-table record
  DTA_HOOK_ROW_INFO_OFF = 29,      // offset of the row-info field in an object-table record
  DTA_HOOK_SLOT30 = 30,            // plain pointers of the host (30-33); not called
  DTA_HOOK_SLOT31 = 31,
  DTA_HOOK_SLOT32 = 32,
  DTA_HOOK_SLOT33 = 33,
  DTA_HOOK_SLOT34 = 34,        // not called by the value library; the LOB folds read a TEXT
                               // value's bytes through it (bop/bfd.h)
  DTA_HOOK_VEC_FIT = 35,       // fits a vector to its column
  DTA_HOOK_VEC_STORE = 36,     // stores a parsed vector in a value
  DTA_HOOK_VEC_PARSE = 37,     // parses vector text
  DTA_HOOK_VEC_FMT_RANK = 38,  // rank of a vector element format
};

#define DTA_HOOK_OFFSET(idx) ((idx) * (sdint4)sizeof(void *))

// Signatures. Negative results are failures (their code) unless said
// otherwise; session is the caller's session record (rt_env), may be null.
typedef void *(*dta_hook_obj_id_fn)(void *rec);
typedef void *(*dta_hook_index_owner_fn)(void *index);
typedef sdint8 (*dta_hook_row_number_fn)(const void *rec);
typedef sdint8 (*dta_hook_pseudo12_fn)(void *session, const void *rec);
typedef void *(*dta_hook_class_desc_fn)(void *session, udint4 cls_id);
typedef void *(*dta_hook_session_of_id_fn)(udint8 sess_id);
typedef sdint4 (*dta_hook_version_pseudo_fn)(void *session, void *memobj, sdint4 col,
                                             const void *rec, void *value);
typedef void (*dta_hook_lob_read_notice_fn)(const void *lob_head, sdint4 col_idx, const void *desc,
                                            const void *rec, const void *rowid);
// Address of the column's stored bytes; *len_out 0xFFFE for NULL.
typedef const udbyte *(*dta_hook_fld_locate_fixed_fn)(void *session, const void *desc,
                                                      const void *rec, sdint4 col, udint2 *len_out,
                                                      sdint4 *encrypted_out);
typedef const udbyte *(*dta_hook_fld_locate_fn)(void *session, const void *desc, const void *rec,
                                                sdint4 col, void *fld_info, udint2 *pos_words,
                                                udint2 *len_out, udint2 *pos2_out,
                                                sdint4 *encrypted_out, sdint4 from_start);
typedef const udbyte *(*dta_hook_fld_locate_from_fn)(void *session, const void *desc,
                                                     const void *rec, sdint4 col, sdint4 memo_col,
                                                     udint2 *pos_words, udint2 *len_out,
                                                     sdint4 *encrypted_out);
typedef sdint4 (*dta_hook_fld_decrypt_fn)(void *session, void *memobj, const void *col_info,
                                          const udbyte *in, udint4 in_len, udbyte *out,
                                          udint4 *out_len);
typedef sdint8 (*dta_hook_class_property_fn)(void *session, const void *cls_desc, sdint4 property);
// *result_out -1, 0 or 1; a negative return is a failure.
typedef sdint4 (*dta_hook_lob_cmp_fn)(void *session, void *handle, void *ctx_part, const void *left,
                                      const void *right, sdint8 limit, sdint4 zero1, sdint4 zero2,
                                      sdint4 is_text, sdint4 *result_out);
typedef sdint4 (*dta_hook_lob_dump_fn)(void *session, void *memobj, const void *lob_head,
                                       const void *col_cipher, void *out, udint4 *len_out);
typedef sdint4 (*dta_hook_hidden_int_fn)(const void *rec);
typedef udint2 (*dta_hook_ep_seqno_fn)(void);
typedef sdint4 (*dta_hook_rowid_form_fn)(void *session);
typedef sdint4 (*dta_hook_rowid_to_8_fn)(void *session, const void *rowid, udint8 *out, udint4 pos,
                                         sdint4 form);
typedef sdint4 (*dta_hook_index_has_int_fn)(udint4 index_flags);
typedef sdint4 (*dta_hook_cast_tz_fn)(void *session, const void *src, const void *src_type,
                                      void *dst, const void *dst_type, sdint4 flag);
// data is a record field (mode 1, reading) or a value's LOB data (mode 0,
// writing) of len bytes; a negative return is the failure's code.
typedef sdint4 (*dta_hook_lob_check_fn)(void *session, const void *data, udint4 len, sdint4 mode,
                                        sdint4 *code_out);
typedef sdint4 (*dta_hook_json_cmp_fn)(void *session, const void *left, const void *right,
                                       sdint4 *result_out);
typedef const udbyte *(*dta_hook_fld_locate_var_fn)(void *session, const void *desc,
                                                    const void *rec, udint4 var_off,
                                                    udint2 *len_out);
// Offset from the image start, negative when none.
typedef sdint4 (*dta_hook_rec_off_fn)(const void *desc, const void *rec);
typedef sdint4 (*dta_hook_vec_fit_fn)(void *session, void *value, const void *type);
typedef sdint4 (*dta_hook_vec_store_fn)(void *session, void *memobj, void *value,
                                        const void *parsed);
typedef sdint4 (*dta_hook_vec_parse_fn)(void *session, void *memobj, const char *text, udint4 len,
                                        sdint4 zero, sdint4 elem_kind, void **result_out);
typedef sdint4 (*dta_hook_vec_fmt_rank_fn)(sdint4 fmt);
typedef void (*dta_hook_lob_read_notice2_fn)(void *session, void *value);

// The slot's callback as type T, or null.
#define DTA_HOOK_FN(T, idx) ((T)global_dta_hook.slot[(idx)])

ZQL_C_END

#ifdef __cplusplus
static_assert(DTA_HOOK_OFFSET(DTA_HOOK_EP_SEQNO) == 152 &&
                  DTA_HOOK_OFFSET(DTA_HOOK_LOB_CHECK) == 192,
              "byte offsets of the older callers");
#endif
