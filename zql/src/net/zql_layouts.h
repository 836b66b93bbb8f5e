// Named layouts of the messages: where each field of a request head and of a
// reply lies, counted from the start of the 64-byte head (the head's own
// fields are MSG_HEAD_OFF_* of msgbuf.h). The validator of a reply and its
// parser read the same names, so the two cannot drift apart.
#pragma once

#include "zql/src/net/msgbuf.h"

ZQL_C_BEGIN

// ---- every reply ----
enum {
  RPL_KIND = 20,  // u16 server statement kind, or a command field
  RPL_BODY = 64,  // the body; every error reply starts with the error block
};

// The error block: three parts and the message text, each a u32 length and
// its bytes.
#define RPL_ERR_PARTS 3
#define RESP_ERR_PART_MAX 128u
#define RESP_ERR_TEXT_MAX 2048u

// ---- values of rows and output blocks ----
// A value's u16 length prefix: its length, or one of these marks (the long
// one is followed by a u32 length).
#define RPL_VAL_LONG 0xFFFFu
#define RPL_VAL_NULL 0xFFFEu
// From protocol level 18, in column-major output blocks: NULL, and a
// parameter row without a value.
#define RPL_VAL_NULL_FLAG 0xFFFDu
// In-row LOB heads: their sizes without the row identity, and with it below
// protocol level 9 (protocol level 8 and below) and from it on.
#define RPL_LOB_HEAD_INROW 13u
#define RPL_LOB_HEAD_INROW_ID_OLD 43u
#define RPL_LOB_HEAD_INROW_ID 47u
// An out-of-row head without the row identity or a 64-bit length.
#define RPL_LOB_HEAD_OUTROW 21u
// The fields of a LOB head: its kind, the LOB id, the in-row data's length
// or the out-of-row length (all ones: not known); out of row its first
// group, file and page; with the row identity the table and column ids and
// the rowid (12 bytes, 8 below level 9); the 64-bit length of kind 4 after
// them.
enum {
  RPL_LOB_HEAD_KIND = 0,        // u8
  RPL_LOB_HEAD_ID = 1,          // i64
  RPL_LOB_HEAD_LEN = 9,         // u32
  RPL_LOB_HEAD_GROUP = 13,      // u16
  RPL_LOB_HEAD_FILE = 15,       // u16
  RPL_LOB_HEAD_PAGE = 17,       // u32
  RPL_LOB_HEAD_TABLE = 21,      // u32
  RPL_LOB_HEAD_COL = 25,        // u16
  RPL_LOB_HEAD_ROWID = 27,      // the rowid
  RPL_LOB_HEAD_LEN64_OLD = 35,  // i64, below level 9
  RPL_LOB_HEAD_LEN64 = 39,      // i64
};

// ---- rows (fetch and execute replies, row form) ----
// u16 row length (0: walk the fields), the rowid (12 bytes; 8, an old 64-bit
// rowid, below level 9), n u16 field offsets from the row start, then n
// fields: u16 prefix (0..0xFFFD the length, 0xFFFE NULL, 0xFFFF a u32 length
// follows) and the value.
#define ZQL_ROW_LEN_OFF 0u
#define ZQL_ROW_ROWID_OFF 2u
#define ZQL_ROW_ROWID_LEN 12u
#define ZQL_ROW_OLD_ROWID_LEN 8u
#define ZQL_ROW_NEW_ROWID_LEVEL 9  // first level with the 12-byte rowid
#define ZQL_FLD_NULL RPL_VAL_NULL
#define ZQL_FLD_LONG RPL_VAL_LONG

// Server statement kinds (RPL_KIND) of the cursor statements: an update
// and a delete of the current row.
#define RPL_FC_CURSOR_UPDATE 43
#define RPL_FC_CURSOR_DELETE 44

// ---- statement allocation ----
enum { RPL_ALLOC_EXT_DESC = 20 };  // u8

// ---- explain ----
enum {
  RPL_EXPLAIN_KIND = 20,      // u16
  RPL_EXPLAIN_PLAN_LEN = 64,  // u32, then the plan text
};

// ---- start-up (request 200, reply 228) ----
enum {
  RQL_STARTUP_WORD20 = 20,     // u32, 0
  RQL_STARTUP_CPR_MODE = 24,   // u32 compression mode asked
  RQL_STARTUP_KX = 28,         // u8 key exchange asked: 0 none, 1 DH, 2 external
  RQL_STARTUP_KX_PARTS = 29,   // u8 0, 2 (DH) or 3 (external)
  RQL_STARTUP_BYTE30 = 30,     // u8, 2
  RQL_STARTUP_CPR_FUN = 31,    // u8 compression algorithm, 255 none
  RQL_STARTUP_CERT = 32,       // u8 1 with a login certificate
  RQL_STARTUP_BYTE33 = 33,     // u8, 0
  RQL_STARTUP_BYTE34 = 34,     // u8, 1
  RQL_STARTUP_LEVEL = 35,      // u16 client protocol level
  RPL_STARTUP_TLS_MODE = 20,   // u32; in the error form the server character set
  RPL_STARTUP_PWD_LIFE = 24,   // u32 password life remaining
  RPL_STARTUP_CHARSET = 28,    // u32 0 GB18030, 1 UTF-8, 2 EUC-KR
  RPL_STARTUP_CPR_MODE = 32,   // u32 compression mode granted
  RPL_STARTUP_CASE = 36,       // u32 non-zero: case-sensitive server
  RPL_STARTUP_KX = 40,         // u8 key exchange chosen: 1 DH, 2 external
  RPL_STARTUP_CIPHERS = 41,    // u8 0 none, 1 cipher id, 2 cipher and digest ids
  RPL_STARTUP_RS_FORMAT = 42,  // u8
  RPL_STARTUP_CPR_FUN = 43,    // u8 compression algorithm
  RPL_STARTUP_CRC_MODE = 45,   // u8 check mode
  RPL_STARTUP_FLAG47 = 47,     // u8
  RPL_STARTUP_LEVEL = 48,      // u16 server protocol level
  RPL_STARTUP_SSL_LEVEL = 50,  // u8 TLS security level
};
// Body bounds of the start-up reply.
#define RPL_STARTUP_VERSION_MAX 128u
#define RPL_STARTUP_DEVICE_MAX 128u
#define RPL_STARTUP_DEVICE_FIXED 16u
#define RPL_STARTUP_DH_LEN 64u
#define RPL_STARTUP_KX_MAX 128u
// A device's certificate in the start-up request, its signature in the login.
#define RPL_DEVICE_CERT_MAX 4096u
#define RPL_DEVICE_SIG_MAX 4096u

// ---- login (request 1, reply 163, RADIUS challenge 167) ----
enum {
  RQL_LOGIN_CLIENT_KIND = 20,     // u32
  RQL_LOGIN_ISOLATION = 24,       // u32
  RQL_LOGIN_LANG = 28,            // u32 message language
  RQL_LOGIN_READ_ONLY = 32,       // u8
  RQL_LOGIN_TIME_ZONE = 33,       // u16
  RQL_LOGIN_CON_TIMEOUT = 35,     // u32
  RQL_LOGIN_MPP = 39,             // u8
  RQL_LOGIN_RW_SEPARATE = 40,     // u8
  RQL_LOGIN_BYTE41 = 41,          // u8, 1
  RQL_LOGIN_OS_AUTH = 42,         // u8
  RQL_LOGIN_BYTE43 = 43,          // u8, 1
  RQL_LOGIN_BYTE44 = 44,          // u8, 1
  RPL_LOGIN_MAX_ROW = 20,         // u32
  RPL_LOGIN_WORD24 = 24,          // u32
  RPL_LOGIN_DDL_AUTOCOMMIT = 28,  // u8
  RPL_LOGIN_ISOLATION = 29,       // u32
  RPL_LOGIN_CASE = 33,            // u8
  RPL_LOGIN_FLAG34 = 34,          // u8
  RPL_LOGIN_SVR_MODE = 35,        // u16
  RPL_LOGIN_SVR_STATE = 37,       // u16
  RPL_LOGIN_FLAG39 = 39,          // u8
  RPL_LOGIN_TIME_ZONE = 40,       // u16
  RPL_LOGIN_RW = 42,              // u8 read/write pair: the standby address follows
  RPL_LOGIN_FLAG43 = 43,          // u8
  RPL_LOGIN_STMT_DEFAULT = 44,    // u32
  RPL_LOGIN_WORD48 = 48,          // u16
  RPL_LOGIN_CTL_NODE = 50,        // u8
  RPL_LOGIN_LOB64 = 51,           // u8 64-bit LOB lengths
  RPL_LOGIN_RANK = 52,            // u8
  RPL_LOGIN_HEARTBEAT = 53,       // u8 seconds
  RPL_LOGIN_FLAG54 = 54,          // u8
  RPL_LOGIN_STAMP = 63,           // u8
};
// Text bounds of the login reply body, in order.
#define RPL_LOGIN_NAME_MAX 128u  // instance, schema, catalog, standby host, real user
#define RPL_LOGIN_LAST_IP_MAX 64u
#define RPL_LOGIN_LAST_TIME_MAX 32u
#define RPL_LOGIN_TEXT5_MAX 40u
#define RPL_LOGIN_WORDS 12u        // failed logins, word b, password grace time
#define RPL_LOGIN_STANDBY_TAIL 6u  // u32 port and u16 companion
#define RPL_LOGIN_SKIP 8u          // the session id, before the date formats
#define RPL_LOGIN_FORMATS 5
#define RPL_LOGIN_ROWID_WORDS 12u  // three u32 of the rowid layout

// ---- execute (also prepare with execute, more result) ----
enum {
  RPL_EXEC_KIND = 20,       // u16 server statement kind
  RPL_EXEC_NCOLS = 22,      // u16 result columns described
  RPL_EXEC_TOTAL = 24,      // i64 rows affected or total rows
  RPL_EXEC_OUT_FLAG = 32,   // u16 output parameter values follow
  RPL_EXEC_UPDATABLE = 34,  // u8
  RPL_EXEC_NROWS = 35,      // u32 rows in this reply
  RPL_EXEC_PRINT_LEN = 39,  // u32 print text length
  RPL_EXEC_RS_MODE = 43,    // u8 result mode (0 row buffer, 1 raw batches, 2 batches)
  RPL_EXEC_MODE_ARG = 44,   // u16
  RPL_EXEC_ID = 51,         // i32
  RPL_EXEC_END_OFF = 55,    // u32 end of the row data, 0: the end of the reply
  RPL_EXEC_FLAGS = 59,      // u8 count arrays present and their sizes
  RPL_EXEC_TRX_STATE = 60,  // i32
};
#define RPL_EXEC_FLAG_COUNTS 0x01u
#define RPL_EXEC_FLAG_COUNTS2 0x02u
#define RPL_EXEC_FLAG_COUNTS2_8 0x40u
#define RPL_EXEC_FLAG_COUNTS2_12 0x80u
// Below protocol level 9 a changed row's old 64-bit rowid lies at 43 (over
// the result-mode fields); from level 9 the body carries an i64 rowid and
// its u32 companion.
#define RPL_EXEC_OLD_ROWID 43u
#define RPL_EXEC_ROWID_LEN 12u
// Per-row warnings of batch DML: a reserved u32, a u32 count, then per
// warning a u32 row index, an i32 code, a u16 text length (1 to 512) and the
// text.
#define RPL_ROW_WARN_HEAD 8u
#define RPL_ROW_WARN_FIXED 10u
#define RPL_ROW_WARN_TEXT_MAX 512u
#define RPL_ROW_WARN_CONV_MAX 2048u
// The result-set cache block behind the row data: a u16 table count, per
// table a u32 table id and an i64 modification stamp.
#define RPL_RS_CACHE_TABLE 12u
#define RPL_RS_CACHE_TABLE_ID 0u     // u32, within a table's entry
#define RPL_RS_CACHE_TABLE_STAMP 4u  // i64
// Session settings answered by an execute: the isolation level (u16) and
// access mode (u8); server kind 150 may add a fourth byte, 1 when the
// session has work to commit.
#define RPL_EXEC_KIND_TRX_DIRTY 150u
#define RPL_EXEC_ISO_LEN 3u
// Column and parameter descriptions.
#define RPL_DESC_FIXED 32u  // type, precision, scale, flags, 4 name lengths
#define RPL_DESC_TYPE 0
#define RPL_DESC_SCALE 8
#define RPL_DESC_FLAGS 16
#define RPL_DESC_NAME_LENS 24
#define RPL_NAME_MAX 128u
// A packed batch: the u32 packet length at 6 of its head of 15 bytes.
#define RPL_PACKET_LEN_OFF 6u
#define RPL_PACKET_MIN 15u

// ---- prepare ----
enum {
  RPL_PREP_REF_STMT = 0,   // u32 server id of the statement a cursor statement names
  RPL_PREP_KIND = 20,      // u16
  RPL_PREP_NPARAMS = 22,   // u16
  RPL_PREP_NCOLS = 24,     // u16
  RPL_PREP_TRX_STATE = 34  // i32 transaction state word
};
// Description fields not named above (offsets from the description's start).
#define RPL_DESC_PREC 4
#define RPL_DESC_NULLABLE 12
#define RPL_DESC_ATTR 18  // u32; the low 16 bits are the unnamed flag
#define RPL_DESC_PARAM_MODE 22
#define RPL_DESC_NAMES 4  // names whose lengths the fixed part holds
// Description flags (u16 at RPL_DESC_FLAGS).
#define RPL_DESC_F_AUTO_UNIQUE 0x0001u
#define RPL_DESC_F_LOB 0x0002u  // the LOB ids follow the names
#define RPL_DESC_F_STATE2 0x0008u
#define RPL_DESC_F_FENC_PARAM 0x0010u  // a parameter sent under column encryption
#define RPL_DESC_F_FENC 0x0200u        // the column-encryption block follows
// After the names: the LOB ids (u32 table id, u16 column id), then the
// column-encryption block (u32 key id, u16 name length, the key name).
#define RPL_DESC_LOB_IDS 6u
#define RPL_DESC_FENC_KEY_ID 4u
// The scale word of a date-time item: the fraction digits in the low 12
// bits, 0x1000 local time zone, 0x2000 whole seconds; all bits set (-1)
// asks for every fraction digit. No other bit is defined.
#define RPL_DESC_DT_SCALE_BITS 0x3FFFu

// ---- requests whose fields choose a validator ----
enum {
  RQL_PREPARE_WITH_EXEC = 21,  // u8 not 0: prepare and execute
  RQL_LOB_READ_BFILE = 20,     // u8 1: a bfile read
  RQL_XA_OP = 64,              // u32 first word of the XA body
};

// ---- other replies the validator checks ----
enum {
  RPL_FETCH_ROWS = 28,    // u32
  RPL_GET_DATA_LEN = 65,  // i32, data at 77
  RPL_GET_DATA_DATA = 77,
  RPL_DATA_ARR_COUNT = 20,  // i16
  RPL_PUT_DATA2_KIND = 64,  // u8
  RPL_LOB_READ_LEN = 65,    // u32
  RPL_FLDR_N1 = 20,         // u16 (table info), column count (column info)
  RPL_FLDR_N2 = 22,         // u16
  RPL_FLDR_N3 = 24,         // u16
  RPL_FLDR_TAB_B3 = 28,     // u8 (table info), after the two bytes at 26 and 27
  RPL_FLDR_TAB_WORD = 29,   // u16 (table info)
  RPL_FLDR_COL_NAMES = 65,
  RPL_XA_RESULT = 64,      // i32
  RPL_FLDR_LOB_KIND = 73,  // i32
  RPL_TAB_TS_COUNT = 20,   // u16, then count i64 from 64
};

// ---- fetch (reply to command 7), row and batch forms ----
// The whole body is row data: rows in the row format, or packed batch
// packets. The row count is RPL_FETCH_ROWS above.
enum {
  RPL_FETCH_TOTAL = 20,  // i64 total rows as the server knows them now (INT64_MAX: unknown)
};
// The server's return code at the end of a result: no rows, the total given.
#define RPL_FETCH_RC_END (-7036)

// ---- more result (reply to command 44) ----
// The execute reply's head (RPL_EXEC_*), without print text or output
// values; the body is the result rows, with no end offset and no cache
// block.

// ---- table stamps (reply to command 71) ----
// RPL_TAB_TS_COUNT above; one i64 modification stamp per table from the
// body on, in the order of the request.
#define RPL_TAB_TS_STAMP_LEN 8u

// ---- simple requests (statement allocation, isolation, more result) ----
enum {
  RQL_ALLOC_STMT_FLAG = 20,     // u8, 1
  RQL_SESS_ISO_LEVEL = 20,      // u32 isolation level of the session
  RQL_MORE_RESULT_OPTION = 20,  // u16 0 asked by the application, 1 by the interface
  RQL_TAB_TS_COUNT = 20,        // u16 tables of a stamps request, their u32 ids from 64
};

// ---- prepare (command 5) ----
enum {
  RQL_PREP_AUTOCOMMIT = 20,   // u8 with execution: autocommit on
  RQL_PREP_EXEC = 21,         // u8 1: execute too (RQL_PREPARE_WITH_EXEC)
  RQL_PREP_FWD_ONLY = 23,     // u8 1: forward-only cursor
  RQL_PREP_MAX_ROWS = 27,     // u64
  RQL_PREP_RS_MODE = 35,      // u8 result mode
  RQL_PREP_RS_MODE_ARG = 36,  // u16
  RQL_PREP_TIMEOUT = 41,      // u32 query time-out
  RQL_PREP_INTERNAL = 45,     // u8 one of the interface's own statements
  RQL_PREP_STAMP = 56,        // u64 start-up stamp of the current server's port
};

// ---- execute (commands 6, 13, 91) ----
enum {
  RQL_EXEC_AUTOCOMMIT = 20,   // u8
  RQL_EXEC_NPARAMS = 21,      // u16
  RQL_EXEC_FWD_ONLY = 23,     // u8
  RQL_EXEC_ROWS = 24,         // u64 parameter rows in the message, written when finished
  RQL_EXEC_CURSOR_POS = 32,   // u64 row of the cursor a positioned statement names
  RQL_EXEC_MAX_ROWS = 40,     // u64
  RQL_EXEC_BYTE48 = 48,       // u8, 0
  RQL_EXEC_IGN_BP_ERR = 49,   // u8
  RQL_EXEC_TIMEOUT = 52,      // u32
  RQL_EXEC_BP_MAX_ERRS = 56,  // u32
  RQL_EXEC_INTERNAL = 60,     // u8
};

// ---- execute with more than 65,535 client-made parameters (command 93) ----
enum {
  RQL_EXEC2_FLAGS = 20,        // u8 bit 0 autocommit, bit 1 forward only, bit 2 internal
  RQL_EXEC2_NPARAMS = 21,      // u32
  RQL_EXEC2_ROWS = 25,         // u32, 1
  RQL_EXEC2_CURSOR_POS = 29,   // u64
  RQL_EXEC2_MAX_ROWS = 37,     // u64
  RQL_EXEC2_BYTE45 = 45,       // u8, 0
  RQL_EXEC2_TIMEOUT = 46,      // u32
  RQL_EXEC2_BP_MAX_ERRS = 50,  // u32
};

// ---- descriptions ahead of execution (command 90) ----
enum { RQL_PRE_EXEC_NPARAMS = 20 };  // u16

// ---- fetch (command 7) ----
enum {
  RQL_FETCH_FIRST_ROW = 20,  // u64 first row wanted, from 0
  RQL_FETCH_NROWS = 28,      // u64 rows wanted
  RQL_FETCH_PKG_SIZE = 38,   // u32 KiB a reply may carry
};

// ---- column values read in pieces, data at execution ----
enum {
  RQL_GET_DATA_ARR_SIZE_KB = 20,  // u32 size hint of the LOB data asked for
  RQL_GET_DATA_ARR_COUNT = 24,    // u16 entries in the body
  RQL_PUT_DATA_PARAM = 20,        // u16 parameter number (commands 14 and 26)
};
// The LOB read (command 32) tells a LOB from a bfile at RQL_LOB_READ_BFILE.

ZQL_C_END
