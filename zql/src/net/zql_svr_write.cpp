// Writers of server reply structures (see zql_svr_write.h).
#include "zql/src/net/zql_svr_write.h"

#include <stdio.h>
#include <string.h>

#include "base/kx_le.h"
#include "zql/src/types/zql_types_int.h"

namespace {

// A text longer than this keeps no raft prefix (nor an empty one).
constexpr size_t kRaftTextMax = 1799;

// Writes a 4-byte length and the text without its NUL, and returns the offset behind it: "abc" at
// offset 100 puts 3 at 100, the text at 104, and returns 107. Null is written as length 0. No
// bound is checked, so the caller must provide the room.
udint4 put_part(udbyte *msg, udint4 off, const char *s) {
  udint4 n = s ? (udint4)strlen(s) : 0;
  kx_le_put_u32(msg + off, n);
  if (n) memcpy(msg + off + 4, s, n);
  return off + 4 + n;
}

// The cast keeps the low 16 bits. Callers use this same value for the length field and for the
// copy, so the two agree.
udint2 len16(const char *s) { return s ? (udint2)strlen(s) : 0; }

// One description; lob_ids (6 bytes) go after name 5 and ahead of the
// encryption block, which is where clients read them.
udint2 put_desc(udbyte *area, const char *name2, udint2 nullable, udint2 flags, const char *name1,
                const char *name5, const msg_svr_type *t, const msg_svr_class *cls,
                const char *name3, const char *name4, udint4 attr, udint2 mode, udint4 key_id,
                const char *key_name, const udbyte *lob_ids) {
  // The code sent can differ from the stored one: 24 and 25 go out as DT_DEC, and a class of kind
  // 2 as DT_CURSOR. The precision and scale tests below still look at the stored code.
  udint4 code = t->code;
  if (code == 24 || code == 25)
    code = DT_DEC;
  else if (code == DT_CLASS && cls && cls->kind == 2)
    code = DT_CURSOR;
  udint4 prec = t->code == DT_BLOB || t->code == DT_CLOB ? 0x7FFFFFFFu : t->prec;
  udint4 scale = t->scale;
  // For these character types the upper half of the scale word carries char_len: scale 8 with
  // char_len 20 is sent as 20 * 65536 + 8 = 1310728.
  if (t->code <= DT_VARCHAR && (t->scale == 7 || t->scale == 8))
    scale = (udint4)t->scale | (udint4)t->char_len << 16;
  kx_le_put_u32(area + MSG_SVR_DESC_TYPE, code);
  kx_le_put_u32(area + MSG_SVR_DESC_PREC, prec);
  kx_le_put_u32(area + MSG_SVR_DESC_SCALE, scale);
  kx_le_put_u32(area + MSG_SVR_DESC_NULLABLE, nullable);
  kx_le_put_u16(area + MSG_SVR_DESC_FLAGS, flags);
  kx_le_put_u32(area + MSG_SVR_DESC_ATTR, attr);
  kx_le_put_u16(area + MSG_SVR_DESC_MODE, mode);
  // The order on the wire is name 1, 2, 3, 4, although the parameters start with name 2. The
  // lengths sit in the fixed part and the texts follow it without gaps: lengths 2, 3, 0, 4 put the
  // texts at 0, 2, 5 and 5 behind the fixed part.
  const char *names[4] = {name1, name2, name3, name4};
  udint4 off = MSG_SVR_DESC_FIXED;
  for (int k = 0; k < 4; k++) {
    udint2 n = len16(names[k]);
    kx_le_put_u16(area + MSG_SVR_DESC_NAME_LENS + 2 * k, n);
    if (n) memcpy(area + off, names[k], n);
    off += n;
  }
  // Name 5 has no length slot in the fixed part, so its length goes right before its text. Null
  // writes nothing at all, while an empty string still writes a zero length.
  if (name5) {
    udint2 n = len16(name5);
    kx_le_put_u16(area + off, n);
    if (n) memcpy(area + off + 2, name5, n);
    off += 2u + n;
  }
  if (lob_ids) {
    memcpy(area + off, lob_ids, MSG_SVR_LOB_IDS);
    off += MSG_SVR_LOB_IDS;
  }
  if (flags & MSG_DESC_ENC_BLOCK) {
    udint2 n = len16(key_name);
    kx_le_put_u32(area + off, key_id);
    kx_le_put_u16(area + off + 4, n);
    if (n) memcpy(area + off + 6, key_name, n);
    off += 6u + n;
  }
  return (udint2)off;
}

}  // namespace

// Lays the four parts one after another from MSG_SVR_ERR_OFF and returns the offset just behind
// the last.
extern "C" udint4 msg_set_errmsg(udbyte *msg, void *unused, const char *part1, const char *part2,
                                 const char *part3, const char *text) {
  (void)unused;
  udint4 off = MSG_SVR_ERR_OFF;
  off = put_part(msg, off, part1);
  off = put_part(msg, off, part2);
  off = put_part(msg, off, part3);
  return put_part(msg, off, text);
}

extern "C" udint4 msg_set_errmsg_with_raft_info(udbyte *msg, void *unused, const char *part1,
                                                const char *part2, const char *part3,
                                                const char *text, sdint2 raft, sdint2 inst) {
  (void)unused;
  udint4 off = MSG_SVR_ERR_OFF;
  off = put_part(msg, off, part1);
  off = put_part(msg, off, part2);
  off = put_part(msg, off, part3);
  size_t n = text ? strlen(text) : 0;
  // Empty text and text above kRaftTextMax are written as they are, without the prefix.
  if (n == 0 || n > kRaftTextMax) return put_part(msg, off, text);
  char head[40];
  // Two 16-bit numbers make the prefix at most 26 characters, so head cannot be cut short.
  int h = snprintf(head, sizeof head, "[raft:%d, inst:%d]", (int)raft, (int)inst);
  memcpy(msg + off + 4, head, (size_t)h);
  memcpy(msg + off + 4 + h, text, n);
  // The length covers prefix and text together: raft 1 and inst 2 with "abc" give 16 + 3 = 19.
  kx_le_put_u32(msg + off, (udint4)(h + n));
  return off + 4 + (udint4)(h + n);
}

extern "C" udint4 msg_set_db_tab_col_id(udbyte *area, udint4 table_id, udint2 col_id,
                                        udint2 *len_out) {
  kx_le_put_u32(area, table_id);
  kx_le_put_u16(area + 4, col_id);
  if (len_out) *len_out = MSG_SVR_LOB_IDS;
  return MSG_SVR_LOB_IDS;
}

// Changes *t in place to suit the client's settings and returns the new type name. Null means that
// the name stays, not that nothing changed, since a scale may have been adjusted. Callers pass a
// copy so that the statement's own type is kept.
extern "C" const char *msg_chg_ntype_if_necessary(msg_svr_type *t, sdint4 number_set, sdint4 tz_set,
                                                  sdint4 rowid_set) {
  switch (t->code) {
    case DT_DEC:
      // Only a type with precision 0 and scale 0 gets scale 129, and setting 0 turns that back.
      // Any other setting leaves the type as it is.
      if (number_set == 1 && t->prec == 0 && t->scale == 0) {
        t->scale = 129;
      } else if (number_set == 0 && t->scale == 129) {
        t->prec = 0;
        t->scale = 0;
        return "NUMBER";
      }
      return nullptr;
    case DT_DATETIME:
    case DT_DATETIME2:
      // Only the flag bit is cleared: scale 0x2006 becomes 6.
      if ((t->scale & 0x2000) && tz_set == 0) t->scale &= (udint2)~0x2000u;
      return nullptr;
    case DT_ROWID:
      if (rowid_set != 1) return nullptr;
      *t = {DT_BIGINT, 8, 0, t->char_len};
      return "BIGINT";
    case DT_BLOB:
      // Scale 8192, scale 16384 or a low byte of 21 selects the change to DT_CLOB; other blobs
      // stay as they are.
      if (t->scale != 8192 && t->scale != 16384 && (t->scale & 0xFF) != 21) return nullptr;
      *t = {DT_CLOB, 0, 0, t->char_len};
      return "TEXT";
    case 29:  // the type of NULL
      *t = {DT_VARCHAR, 32767, 0, t->char_len};
      return "VARCAHR";
    default:
      return nullptr;
  }
}

extern "C" void msg_set_desinfo(udbyte *area, const char *name2, udint2 nullable, udint2 flags,
                                const char *name1, const char *name5, const msg_svr_type *type,
                                const msg_svr_class *cls, const char *name3, const char *name4,
                                udint4 attr, udint2 mode, udint2 *len_out, udint4 key_id,
                                const char *key_name) {
  static const udbyte kSlot[MSG_SVR_LOB_IDS] = {};
  // This entry point has no ids to send, so a description with both flags gets six zero bytes in
  // their place. Without them a reader would take the start of the encryption block for the ids.
  const bool slot = (flags & MSG_DESC_LOB) && (flags & MSG_DESC_ENC_BLOCK);
  udint2 n = put_desc(area, name2, nullable, flags, name1, name5, type, cls, name3, name4, attr,
                      mode, key_id, key_name, slot ? kSlot : nullptr);
  if (len_out) *len_out = n;
}

extern "C" udint4 msg_fill_para_desc(udbyte *msg, udint4 offset, const msg_svr_param *p,
                                     sdint4 number_set, sdint4 tz_set, sdint4 rowid_set,
                                     sdint4 with_enc) {
  udint2 flags = 0;
  if (p->flag1) flags |= MSG_DESC_STATE2;
  if (p->flag2) flags |= MSG_DESC_P2;
  if (p->encrypted) flags |= MSG_DESC_ENC_PARAM;
  // With an encryption block the description shows the plain type. MSG_DESC_ENC_PARAM above
  // depends on p->encrypted alone, so it can be set without a block.
  const bool enc = with_enc && p->enc;
  msg_svr_type t = enc ? p->enc->plain : p->type;
  // A name from the type change comes first, then the encryption record's type name, then the
  // parameter's own.
  const char *name2 = msg_chg_ntype_if_necessary(&t, number_set, tz_set, rowid_set);
  udint4 key_id = MSG_SVR_NO_KEY;
  const char *key_name = nullptr;
  if (enc) {
    flags |= MSG_DESC_ENC_BLOCK;
    key_id = p->enc->key_id;
    key_name = p->enc->key_name;
    if (!name2) name2 = p->enc->type_name;
  } else if (!name2) {
    // The type name text carries a three-character prefix.
    name2 = p->type_name && strlen(p->type_name) >= 3 ? p->type_name + 3 : "";
  }
  udint2 n = 0;
  msg_set_desinfo(msg + offset, name2, p->nullable, flags, p->name ? p->name : "", nullptr, &t,
                  p->cls, nullptr, nullptr, 0, p->mode, &n, key_id, key_name);
  // The offset behind this description is where the next one can start.
  return offset + n;
}

extern "C" void msg_fill_col_desc_by_pln(udbyte *msg, udint4 *offset, const msg_svr_col *c,
                                         sdint4 with_name5, sdint4 number_set, sdint4 tz_set,
                                         sdint4 rowid_set, sdint4 with_enc) {
  udint2 flags = 0;
  if (c->lob == 1) flags |= MSG_DESC_LOB;
  if (c->auto_unique == 1) flags |= MSG_DESC_AUTO_UNIQUE;
  // This flag is inverted: it is set when the field is zero.
  if (c->word3 == 0) flags |= MSG_DESC_W3_ZERO;
  const bool enc = with_enc && c->enc;
  msg_svr_type t = enc ? c->enc->plain : c->type;
  const char *name2 = msg_chg_ntype_if_necessary(&t, number_set, tz_set, rowid_set);
  udint4 key_id = MSG_SVR_NO_KEY;
  const char *key_name = nullptr;
  if (enc) {
    flags |= MSG_DESC_ENC_BLOCK;
    key_id = c->enc->key_id;
    key_name = c->enc->key_name;
  }
  if (!name2) name2 = enc ? c->enc->type_name : c->type_name;
  udbyte ids[MSG_SVR_LOB_IDS];
  if (flags & MSG_DESC_LOB) msg_set_db_tab_col_id(ids, c->table_id, c->col_id, nullptr);
  // A missing base name becomes an empty string, so the length field is present whenever
  // with_name5 is set. The reader, zql_fill_desc_id_common, takes a with_name5 too, and the two
  // must agree.
  const char *name5 = with_name5 ? (c->base_name ? c->base_name : "") : nullptr;
  // Calls put_desc directly because msg_set_desinfo would write zeros where the real table and
  // column ids belong.
  udint2 n =
      put_desc(msg + *offset, name2, c->nullable, flags, c->name ? c->name : "", name5, &t, c->cls,
               c->table, c->schema, 0, 1, key_id, key_name, (flags & MSG_DESC_LOB) ? ids : nullptr);
  *offset += n;
}

extern "C" udint2 msg_cmd_from_stmt_type(udint2 stmt_type) {
  // Indexed by statement type: 0 gives 129, 12 gives 137 and 122 gives 271. An added entry must
  // also raise the 123 in the bound below.
  static const udint2 kKinds[123] = {
      129, 133, 157, 158, 147, 148, 135, 160, 159, 128,  // 0-9
      149, 143, 137, 136, 138, 187, 150, 151, 139, 140,  // 10-19
      141, 143, 131, 152, 144, 145, 162, 187, 142, 146,  // 20-29
      188, 197, 198, 199, 201, 200, 154, 155, 190, 187,  // 30-39
      139, 192, 187, 194, 195, 196, 187, 204, 205, 206,  // 40-49
      207, 208, 129, 133, 139, 146, 209, 210, 211, 212,  // 50-59
      213, 214, 215, 216, 217, 218, 219, 220, 221, 222,  // 60-69
      223, 224, 225, 163, 187, 226, 227, 233, 234, 235,  // 70-79
      236, 237, 238, 239, 153, 164, 165, 240, 241, 242,  // 80-89
      162, 244, 245, 246, 247, 248, 249, 250, 166, 143,  // 90-99
      233, 131, 260, 253, 254, 252, 251, 255, 256, 257,  // 100-109
      258, 259, 262, 263, 264, 265, 266, 267, 268, 270,  // 110-119
      187, 187, 271,                                     // 120-122
  };
  // 0xFFFF is tested first, since the range test would otherwise turn it into 187 like other types
  // past the table.
  if (stmt_type == 0xFFFF) return 127;
  return stmt_type < 123 ? kKinds[stmt_type] : 187;
}
