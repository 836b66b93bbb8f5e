// Packed batches: rows of a bdta3 batch as one self-contained byte string,
// the packet. The server writes result rows as packets and the call
// interface turns them back into batches; hosts use the same packets
// between nodes.
//
// A packet is a 15-byte header and a body. The body holds the column type
// codes, then per column its null information and its values. Three forms:
// plain; extended (a column offset table, DEC and INTERVAL DT in their
// stored forms, rowids in a form the host chooses); auto (a flag byte per
// column selects a null bitmap and, for integer and character columns, a
// constant, sequence or delta encoding). Any body may be zlib-compressed.
//
// The readers take nothing on trust: every section and value is bounded by
// the body, a packet that does not hold together gives BDTA3_EC_BAD_PACKET,
// and a batch under construction is freed on any failure. The header itself
// must be readable and total_len bytes must follow the packet's start (the
// caller checks total_len against what it received).
#pragma once

#include "base/kx_base.h"
#include "bdta/bdta3.h"
#include "pub/mbs/kx_rowid.h"

ZQL_C_BEGIN

// ---- header ----
#define BDTA3_PKT_HEAD_LEN 15
#define BDTA3_PKT_OFF_ROWS 0    // u32 row_count
#define BDTA3_PKT_OFF_COLS 4    // u16 col_count
#define BDTA3_PKT_OFF_TOTAL 6   // u32 total_len, header included
#define BDTA3_PKT_OFF_PLAIN 10  // u32 plain_len: body before compression, or total_len
#define BDTA3_PKT_OFF_FLAGS 14  // u8
#define BDTA3_PKT_F_ZIP 0x01    // body compressed
#define BDTA3_PKT_F_AUTO 0x02   // auto form

// Rows one writer call packs at most (the largest batch BDTA_SIZE allows).
#define BDTA3_PKT_MAX_ROWS 10000
// Rows from which an auto-form column is considered for a compact encoding.
#define BDTA3_AUTO_MIN_ROWS 200
// Largest span (max - min) of a delta encoding.
#define BDTA3_AUTO_MAX_SPAN 65533
// Type codes read without allocation.
#define BDTA3_PKT_TYPES_ON_STACK 100

// Auto-form column flag byte.
#define BDTA3_CF_NOT_NULL 0x01  // every row holds a value, no null section
#define BDTA3_CF_BITMAP 0x02    // null section is a bitmap (1 = value)
#define BDTA3_CF_ENC(f) (((f) >> 2) & 7)
#define BDTA3_ENC_PLAIN 0
#define BDTA3_ENC_CONST 1
#define BDTA3_ENC_SEQ 2
#define BDTA3_ENC_DELTA 3

#define BDTA3_EC_FLDS_MISMATCH (-9523)  // "bdta flds mismatch in mpp"
#define BDTA3_EC_SIZE_MISMATCH (-9505)  // "BDTA size is not same between nodes"
#define BDTA3_EC_INVALID_PARAM (-838)   // "Invalid parameter value"
#define BDTA3_EC_INTERNAL (-543)        // "Internal error occurred during execution"
// A packet whose sections or values run past its body, or whose header does
// not agree with its body ("Fail to convert data").
#define BDTA3_EC_BAD_PACKET (-6101)

// Host hook slots of the extended form (global_dta_hook).
#define BDTA3_HOOK_ROWID_FORM 20
#define BDTA3_HOOK_ROWID_TO_U8 21
// Slot 20: the rowid form; 1 = the 12-byte form, else the host's 8 bytes.
typedef sdint4 (*bdta3_rowid_form_fn)(rt_env *env);
// Slot 21: the 8-byte form of a rowid; negative = failure.
typedef sdint4 (*bdta3_rowid_to_u8_fn)(rt_env *env, const kxrd *rowid, udint8 *out, udint4 pos,
                                       sdint4 form);

// Per-stream state of the auto-form writer; its readers use buf and
// buf_size. Created zeroed by the caller, who gives buf and col_marks back to
// the memory object when the stream ends.
typedef struct bdta3_pack_cache {
  udint2 packet_no;   // packets written; low byte: position in a cycle of 256
  udbyte ratio;       // running compression ratio in percent, 0: none yet
  udbyte zip_on;      // bit 0: keep compressing after the cycle's trials
  udint4 buf_size;    // bytes of buf
  udbyte *buf;        // body before compression / inflated body
  udbyte *col_marks;  // bit j: column j got a compact encoding this cycle
} bdta3_pack_cache;

ZQL_EXPORT udint4 bdta3_unpack_n_rows(const udbyte *packet);
// Bytes of the packet as sent.
ZQL_EXPORT udint4 bdta3_unpack_len(const udbyte *packet);
// Bytes of the packet with its body inflated.
ZQL_EXPORT udint4 bdta3_unpack_org_len(const udbyte *packet);

// ---- size estimates: upper bounds of a packet written uncompressed ----
// Rows k = start .. start + n - 1; the batch row is sel[k] (or k), then
// through the column's row selector.
ZQL_EXPORT sdint8 bdta3_get_byte_len_low_ex(const bdta3 *batch, udint4 start, udint4 n,
                                            const udint4 *sel, sdint4 ext, sdint4 rowid_form);
ZQL_EXPORT sdint8 bdta3_get_byte_len_low(const bdta3 *batch, udint4 start, udint4 n,
                                         const udint4 *sel);
ZQL_EXPORT sdint8 bdta3_get_byte_len(const bdta3 *batch);
ZQL_EXPORT sdint8 bdta3_get_byte_len_with_site(const bdta3 *batch, udint4 start, udint4 n,
                                               udint4 *n_out);
ZQL_EXPORT sdint8 bdta3_get_byte_len_with_site_ex(const bdta3 *batch, udint4 start, udint4 n,
                                                  const udint4 *sel);

// ---- packet writers ----
// len: capacity of out on entry (also the size of the work buffer used for
// compression), total_len on return. Every writer refuses n above
// BDTA3_PKT_MAX_ROWS and an out smaller than the estimate of the packet with
// BDTA3_EC_INVALID_PARAM (not pushed). A compression that fails or does not
// fit sends the body uncompressed.

// A new plain-form packet from the memory object; null when it cannot be had.
ZQL_EXPORT udbyte *bdta3_package(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 *len_out,
                                 udint4 start, udint4 n, sdint4 compress);
// Mode 2 with a cache: the auto form; otherwise the plain form, compressed
// when bit 0 of mode is set. head_rows must equal n. 0, -503 or -838.
ZQL_EXPORT sdint4 bdta3_package_with_buf(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start,
                                         udint4 n, udbyte *out, udint4 *len, udint4 head_rows,
                                         sdint4 mode, bdta3_pack_cache *cache);
ZQL_EXPORT sdint4 bdta3_package_with_buf_ex(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                            udint4 start, udint4 n, udbyte *out, udint4 *len,
                                            sdint4 compress, const udint4 *sel);
// Returns out; the error (0 when none) through err. Without a work buffer
// the packet is written uncompressed.
ZQL_EXPORT udbyte *bdta3_package_with_space_low(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                                udint4 start, udint4 n, udbyte *out, udint4 *len,
                                                sdint4 compress, const udint4 *sel, sdint4 ext,
                                                sdint4 *err);
ZQL_EXPORT udbyte *bdta3_package_with_space(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                            udint4 start, udint4 n, udbyte *out, udint4 *len,
                                            sdint4 compress, const udint4 *sel);
ZQL_EXPORT sdint4 bdta3_package_with_buf_auto_mode(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                                   udint4 start, udint4 n, udbyte *out, udint4 *len,
                                                   bdta3_pack_cache *cache);

// ---- column writers (the caller has bounded dst by the estimate) ----
ZQL_EXPORT sdint4 bdta3_pack_coldata(rt_env *env, udbyte *dst, udint4 cap, udint4 *pos,
                                     bdta3 *batch, const udint4 *sel, udint2 col, udint4 start,
                                     udint4 n, sdint4 ext);
ZQL_EXPORT void bdta3_pack_coldata_optimize(udbyte *dst, udint2 type, udint4 *pos,
                                            const bdta3_col *slot, udint4 start, udint4 n,
                                            sdint8 base, udbyte flag);
ZQL_EXPORT udint4 bdta3_pack_coldata_get_is_all_not_null(rt_env *env, const bdta3_col *slot,
                                                         udint4 start, udint4 n, sdint4 ext);
ZQL_EXPORT sdint4 bdta3_col_has_minmax(const bdta3_col *slot, udint4 start, udint4 n);
// The auto-form flag byte of an examined column, and the base of a delta.
ZQL_EXPORT udbyte bdta3_pack_auto_flag(udint2 type, const bdta3_col *slot, udint4 start, udint4 n,
                                       sdint8 *base);

// The members, one per value encoding; each writes the values of the rows
// that carry one and advances pos.
#define BDTA3_PACK_MEMBER(f)                                                              \
  ZQL_EXPORT void bdat3_pack_coldata_##f(udbyte *dst, udint4 *pos, const bdta3_col *slot, \
                                         const udint4 *sel, udint4 start, udint4 n);
BDTA3_PACK_MEMBER(str)
BDTA3_PACK_MEMBER(int)
BDTA3_PACK_MEMBER(int64)
BDTA3_PACK_MEMBER(float)
BDTA3_PACK_MEMBER(double)
BDTA3_PACK_MEMBER(xdec)
BDTA3_PACK_MEMBER(xdec_ex)
BDTA3_PACK_MEMBER(ivym)
BDTA3_PACK_MEMBER(ivdt)
BDTA3_PACK_MEMBER(ivdt_ex)
BDTA3_PACK_MEMBER(ptr)
BDTA3_PACK_MEMBER(mvcc)
#undef BDTA3_PACK_MEMBER
// form 0: the 12-byte form with microseconds; 1: the 13 kxtime bytes.
ZQL_EXPORT void bdat3_pack_coldata_time(udbyte *dst, udint4 *pos, const bdta3_col *slot,
                                        const udint4 *sel, udint4 start, udint4 n, sdint4 form);
// form 1: 12 big-endian bytes; else the host's 8 bytes (slot 21). 0 or the
// hook's negative code (pushed).
ZQL_EXPORT sdint4 bdat3_pack_coldata_rowid(rt_env *env, udbyte *dst, udint4 *pos,
                                           const bdta3_col *slot, const udint4 *sel, udint4 start,
                                           udint4 n, sdint4 form);
ZQL_EXPORT sdint4 bdta3_pack_coldata_rowid_single(rt_env *env, udbyte *dst, udint4 *pos,
                                                  const kxrd *rowid, sdint4 form);
ZQL_EXPORT void bdat3_pack_coldata_int_optimize(udbyte *dst, udint4 *pos, const bdta3_col *slot,
                                                udint4 start, udint4 n, sdint8 base, udbyte flag);
ZQL_EXPORT void bdat3_pack_coldata_int64_optimize(udbyte *dst, udint4 *pos, const bdta3_col *slot,
                                                  udint4 start, udint4 n, sdint8 base, udbyte flag);

// ---- readers ----
// New batch of the packet (plain or extended form) with capacity rows (0:
// row_count). Null with *err 0 for a packet without rows or a capacity below
// row_count; null with *err < 0 on failure.
ZQL_EXPORT bdta3 *bdta3_unpack_low(rt_env *env, rt_memobj *memobj, const udbyte *packet,
                                   udint4 capacity, sdint4 ext, sdint4 *err);
// Any form; the auto form inflates into the cache's buf (a temporary buffer
// without a cache); the others go to bdta3_unpack_low with ext 0.
ZQL_EXPORT bdta3 *bdta3_unpack(rt_env *env, rt_memobj *memobj, const udbyte *packet,
                               udint4 capacity, sdint4 *err, bdta3_pack_cache *cache);
// Appends the packet's rows as rows start .. start + row_count - 1. 0, or
// -9523 (column count), -9505 (capacity), -838 (type), -503, bad packet.
ZQL_EXPORT sdint4 bdta3_unpack_with_bdta_low(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                             const udbyte *packet, udint4 start, void *unused,
                                             udint4 capacity, sdint4 ext);
ZQL_EXPORT sdint4 bdta3_unpack_with_bdta_auto_mode(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                                   const udbyte *packet, udint4 start, void *unused,
                                                   udint4 capacity, bdta3_pack_cache *cache);
ZQL_EXPORT sdint4 bdta3_unpack_with_bdta(rt_env *env, rt_memobj *memobj, bdta3 *batch,
                                         const udbyte *packet, udint4 start, void *unused,
                                         udint4 capacity, bdta3_pack_cache *cache);

// Column values of rows start .. start + n - 1 from body[*pos ..
// body_len), one for each row whose state is nonzero. The rows must lie
// within the column's capacity.
ZQL_EXPORT sdint4 bdta3_unpack_col(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint2 col,
                                   udint4 start, udint4 n, const udbyte *body, udint4 body_len,
                                   udint4 *pos, sdint4 ext);
// A compact encoding into every row of the range; -543 for a type without one.
ZQL_EXPORT sdint4 bdta3_unpack_col_optimize(rt_env *env, rt_memobj *memobj, udint2 type,
                                            bdta3_col *slot, udint4 start, udint4 n,
                                            const udbyte *body, udint4 body_len, udint4 *pos,
                                            udbyte flag);

ZQL_C_END
