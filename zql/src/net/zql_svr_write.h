// Writers of the reply structures a server puts into its answers: the error
// block, parameter and column descriptions, the table and column id of a LOB
// column, and the statement kind code of header bytes 20-21. The client
// never calls them; a host server program (and the loopback test server)
// does, writing into a message it owns. They write straight into a flat
// byte area (the whole message, head at offset 0) and check no bounds: the
// caller provides room. The parsers of zql_resp.h and the prepare reply read
// what they write.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Bytes 0-63 are the head; the error block starts behind it.
#define MSG_SVR_ERR_OFF 64u

// Description flags.
#define MSG_DESC_AUTO_UNIQUE 0x1u  // a column with an auto-unique value
#define MSG_DESC_LOB 0x2u          // a LOB column: its table and column id follow
#define MSG_DESC_W3_ZERO 0x4u      // the column's third flag word is 0 (not read by clients)
#define MSG_DESC_STATE2 0x8u       // description state 2
#define MSG_DESC_ENC_PARAM 0x10u   // a column-encrypted parameter
#define MSG_DESC_P2 0x100u         // the parameter's second flag byte (not read by clients)
#define MSG_DESC_ENC_BLOCK 0x200u  // the column-encryption block follows

// Fixed part of a description, and where its fields lie.
#define MSG_SVR_DESC_FIXED 32u
enum {
  MSG_SVR_DESC_TYPE = 0,        // u32
  MSG_SVR_DESC_PREC = 4,        // u32
  MSG_SVR_DESC_SCALE = 8,       // u32
  MSG_SVR_DESC_NULLABLE = 12,   // u32
  MSG_SVR_DESC_FLAGS = 16,      // u16
  MSG_SVR_DESC_ATTR = 18,       // u32
  MSG_SVR_DESC_MODE = 22,       // u16
  MSG_SVR_DESC_NAME_LENS = 24,  // 4 x u16
};
// The size of the table and column id of a LOB column.
#define MSG_SVR_LOB_IDS 6u
// The key id of a parameter without column encryption.
#define MSG_SVR_NO_KEY 0xFFFFFFFFu

// A server-side type: four 16-bit words.
typedef struct msg_svr_type {
  udint2 code;      // database type code (DT_*)
  udint2 prec;      // precision or length
  udint2 scale;     // scale; for time types a time-zone bit 0x2000
  udint2 char_len;  // character length of CHAR and VARCHAR types
} msg_svr_type;

// What a CLASS type is; kind 2 is described as a cursor type (120).
typedef struct msg_svr_class {
  udint2 kind;
} msg_svr_class;

// Column-encryption information of a parameter or column: the plain type
// behind the encrypted one, its name and the key.
typedef struct msg_svr_enc {
  msg_svr_type plain;
  const char *type_name;
  udint4 key_id;
  const char *key_name;
} msg_svr_enc;

// The host's parameter record, the fields the writer reads.
typedef struct msg_svr_param {
  msg_svr_type type;
  const char *type_name;  // a type name text whose first three characters are a prefix
  const char *name;       // NULL: an unnamed parameter
  udint2 nullable;
  udint2 mode;       // 0 input, 1 output, 2 input-output
  udbyte flag1;      // described with state 2
  udbyte flag2;      // the second flag byte
  udbyte encrypted;  // a column-encrypted parameter
  const msg_svr_enc *enc;
  const msg_svr_class *cls;
} msg_svr_param;

// The host's result column record (as the plan describes it).
typedef struct msg_svr_col {
  msg_svr_type type;
  const char *type_name;
  const char *name;
  const char *table;
  const char *schema;
  const char *base_name;  // the base column name (name 5); NULL: empty
  udint2 nullable;
  udint2 lob;          // 1: a LOB column
  udint2 auto_unique;  // 1: an auto-unique column
  udint2 word3;        // third flag word; 0 sets MSG_DESC_W3_ZERO
  udint4 table_id;     // a LOB column's table id
  udint2 col_id;       // and column id
  const msg_svr_enc *enc;
  const msg_svr_class *cls;
} msg_svr_col;

// The error block at offset 64: part 1, part 2, part 3 and the text, each a
// u32 length and its bytes (NULL is empty). Returns the offset behind it.
ZQL_EXPORT udint4 msg_set_errmsg(udbyte *msg, void *unused, const char *part1, const char *part2,
                                 const char *part3, const char *text);
// The same, with a text of 1 to 1,799 bytes prefixed by
// "[raft:<raft>, inst:<inst>]".
ZQL_EXPORT udint4 msg_set_errmsg_with_raft_info(udbyte *msg, void *unused, const char *part1,
                                                const char *part2, const char *part3,
                                                const char *text, sdint2 raft, sdint2 inst);
// u32 table id and u16 column id; returns 6, also through len_out.
ZQL_EXPORT udint4 msg_set_db_tab_col_id(udbyte *area, udint4 table_id, udint2 col_id,
                                        udint2 *len_out);
// Adjusts a type copy to what the client reads, by three settings: number
// (1: a DEC without precision and scale is a float), time zone (0: time
// types lose the time-zone bit) and rowid (1: ROWID as BIGINT). Returns the
// type name the description then carries, or NULL.
ZQL_EXPORT const char *msg_chg_ntype_if_necessary(msg_svr_type *type, sdint4 number_set,
                                                  sdint4 tz_set, sdint4 rowid_set);
// One description. name5 is written only when not NULL; the key id and key
// name only with MSG_DESC_ENC_BLOCK. With both MSG_DESC_LOB and
// MSG_DESC_ENC_BLOCK the description holds a 6-byte slot (zeros) for the
// LOB ids ahead of the encryption block, where clients read them; fill it
// with msg_set_db_tab_col_id. The length written goes to len_out.
ZQL_EXPORT void msg_set_desinfo(udbyte *area, const char *name2, udint2 nullable, udint2 flags,
                                const char *name1, const char *name5, const msg_svr_type *type,
                                const msg_svr_class *cls, const char *name3, const char *name4,
                                udint4 attr, udint2 mode, udint2 *len_out, udint4 key_id,
                                const char *key_name);
// The description of one parameter at offset; returns the offset behind it.
ZQL_EXPORT udint4 msg_fill_para_desc(udbyte *msg, udint4 offset, const msg_svr_param *param,
                                     sdint4 number_set, sdint4 tz_set, sdint4 rowid_set,
                                     sdint4 with_enc);
// The description of one result column at *offset, with its LOB ids when it
// is a LOB column; advances *offset.
ZQL_EXPORT void msg_fill_col_desc_by_pln(udbyte *msg, udint4 *offset, const msg_svr_col *col,
                                         sdint4 with_name5, sdint4 number_set, sdint4 tz_set,
                                         sdint4 rowid_set, sdint4 with_enc);
// The statement kind code of a server statement type (header bytes 20-21).
ZQL_EXPORT udint2 msg_cmd_from_stmt_type(udint2 stmt_type);

ZQL_C_END
