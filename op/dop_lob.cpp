/*
 * Converts LOB values between the in-memory head of NSTR_LOB_HEAD_LEN bytes and the shorter stored
 * head, choosing the layout by the kind in byte 0. The size functions give the room a conversion
 * needs, and the copy functions then fill a buffer the caller provides. In-row data follows the
 * head directly in both forms, so for kind 1 the two sizes differ only by the head lengths.
 */
#include "op/dop_lob.h"

#include <cstring>

#include "base/kx_le.h"
#include "op/nstr.h"

namespace {
constexpr udint4 kInRowHead = 13;  // stored head of in-row data
constexpr udint4 kRefHead = 21;    // stored head of kinds 2 and 4
constexpr udint4 kLen64 = 8;       // kind 4: the 64-bit length after it
constexpr udint4 kMemLen64 = 39;   // where the in-memory head keeps it
}  // namespace

// With a 32-bit length of 5 at offset 9, an in-row value takes 13 + 5 = 18 bytes; 0 marks a kind
// with no stored form.
udint4 dop_lob_size_calc_to_rec(const udbyte *head) {
  switch (head[0]) {
    case 1:
      return kInRowHead + kx_le_get_u32(head + 9);
    case 2:
      return kRefHead;
    case 4:
      return kRefHead + kLen64;
    default:
      return 0;
  }
}

// Sizes in-row data from fld_len, not from the length inside the head; 0 means a field too short
// for its kind.
udint4 dop_lob_size_calc_from_rec(const udbyte *fld, udint4 fld_len) {
  if (fld == nullptr || fld_len == 0) return 0;
  switch (fld[0]) {
    case 1:
      return fld_len < kInRowHead ? 0 : fld_len + (NSTR_LOB_HEAD_LEN - kInRowHead);
    case 2:
      return fld_len < kRefHead ? 0 : NSTR_LOB_HEAD_LEN;
    case 4:
      return fld_len < kRefHead + kLen64 ? 0 : NSTR_LOB_HEAD_LEN;
    default:
      return NSTR_LOB_HEAD_LEN;
  }
}

udint4 dop_lob_size_calc_from_rec_for_kxdul(const udbyte *fld, udint4 fld_len) {
  if (fld == nullptr || fld_len == 0) return 0;
  switch (fld[0]) {
    case 1: {
      if (fld_len < kInRowHead) return 0;
      udint4 dl = kx_le_get_u32(fld + 9);
      // Added in 64 bits so a huge stored length cannot wrap round to match fld_len.
      if (dl == 0xFFFFFFFFu || (udint8)kInRowHead + dl != fld_len) return 0;
      return fld_len + (NSTR_LOB_HEAD_LEN - kInRowHead);
    }
    case 2:
      return fld_len == kRefHead ? NSTR_LOB_HEAD_LEN : 0;
    case 4:
      return fld_len == kRefHead + kLen64 ? NSTR_LOB_HEAD_LEN : 0;
    default:
      return NSTR_LOB_HEAD_LEN;
  }
}

udint4 dop_lob_data_to_rec(udbyte *fld, const udbyte *head, sdint4 head_only) {
  switch (head[0]) {
    case 1: {
      memcpy(fld, head, kInRowHead);
      // The copied head still carries the full data length, though no data follows it.
      if (head_only == 1) return kInRowHead;
      udint4 dl = kx_le_get_u32(head + 9);
      if (dl) memcpy(fld + kInRowHead, head + NSTR_LOB_HEAD_LEN, dl);
      return kInRowHead + dl;
    }
    case 2:
      memcpy(fld, head, kRefHead);
      return kRefHead;
    case 4:
      memcpy(fld, head, kRefHead);
      memcpy(fld + kRefHead, head + kMemLen64, kLen64);
      return kRefHead + kLen64;
    default:
      return 0;
  }
}

// Does not check fld_len against the fixed heads, so size the field first and stop on 0.
udint4 dop_lob_data_from_rec(udbyte *head, const udbyte *fld, udint4 fld_len) {
  switch (fld[0]) {
    case 1:
      memcpy(head, fld, kInRowHead);
      // The in-row field does not store bytes 13 to 20, so they are zeroed here.
      memset(head + kInRowHead, 0, kRefHead - kInRowHead);
      nstr_lob_fill_extend_data_invalid(head);
      if (fld_len > kInRowHead)
        memcpy(head + NSTR_LOB_HEAD_LEN, fld + kInRowHead, fld_len - kInRowHead);
      return fld_len + (NSTR_LOB_HEAD_LEN - kInRowHead);
    case 2:
    case 4:
      memcpy(head, fld, kRefHead);
      if (fld[0] == 4) memcpy(head + kMemLen64, fld + kRefHead, kLen64);
      nstr_lob_fill_extend_data_invalid(head);
      return NSTR_LOB_HEAD_LEN;
    default:
      memset(head, 0, NSTR_LOB_HEAD_LEN);
      head[0] = fld[0];
      return NSTR_LOB_HEAD_LEN;
  }
}
