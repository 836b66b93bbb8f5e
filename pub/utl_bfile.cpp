/*
 * Checks, splits and shortens texts of the form dir:file or dir:file:id, given by pointer and
 * length, so no closing NUL is needed. The splitter and both cutters take the offsets of the first
 * two colons from one helper and derive the part lengths from them. The validity check searches
 * for itself, since a second colon makes a text invalid there. Nothing is kept between calls.
 */
#include "pub/utl_bfile.h"

#include <string.h>

#include "base/kx_base.h"
#include "err/kxerr.h"

namespace {

// Offsets of the first and second ':' of text[0..len), or -1.
void find_colons(const char *text, udint4 len, sdint8 *c1, sdint8 *c2) {
  *c1 = *c2 = -1;
  for (udint4 i = 0; i < len; i++) {
    if (text[i] != ':') continue;
    if (*c1 < 0) {
      *c1 = i;
    } else {
      *c2 = i;
      return;
    }
  }
}

bool copy_part(const char *src, udint4 n, char *dst, udint4 size) {
  // The NUL needs a byte of its own, so a 128-byte name needs a buffer of 129. Nothing is written
  // on failure.
  if (dst == nullptr || n >= size) return false;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

}  // namespace

sdint4 utl_is_valid_bfile_str(const char *text, udint4 *len_io, sdint4 *empty_out) {
  if (empty_out != nullptr) *empty_out = 0;
  if (text == nullptr || len_io == nullptr) return 0;
  udint4 len = *len_io;
  while (len > 0 && text[len - 1] == ' ') len--;
  *len_io = len;
  // The trimmed length is already stored, so the caller sees it even when the text is then
  // rejected.
  const char *colon = static_cast<const char *>(memchr(text, ':', len));
  if (colon == nullptr) return 0;
  udint4 before = static_cast<udint4>(colon - text), after = len - before - 1;
  if (memchr(colon + 1, ':', after) != nullptr) return 0;
  if (before > UTL_BFILE_DIR_MAX || after > UTL_BFILE_FILE_MAX) return 0;
  if (empty_out != nullptr) *empty_out = (before == 0 || after == 0) ? 1 : 0;
  return 1;
}

sdint4 utl_get_bfile_info(const char *text, udint4 len, char *dir, udint4 dir_size, char *file,
                          udint4 file_size, udint8 *id_out) {
  if (id_out != nullptr) *id_out = 0;
  if (dir != nullptr && dir_size > 0) dir[0] = '\0';
  if (file != nullptr && file_size > 0) file[0] = '\0';
  if (text == nullptr) return EC_INVALID_BFILE;
  sdint8 c1, c2;
  find_colons(text, len, &c1, &c2);
  if (c1 < 0) return EC_INVALID_BFILE;
  udint4 dir_len = static_cast<udint4>(c1);
  udint4 file_end = c2 < 0 ? len : static_cast<udint4>(c2);
  // For "d:file:0000000012" the colons are at 1 and 6, which gives a file length of 6 - 1 - 1 = 4.
  udint4 file_len = file_end - dir_len - 1;
  if (dir_len > UTL_BFILE_DIR_MAX || file_len > UTL_BFILE_FILE_MAX) return EC_INVALID_BFILE;
  if (!copy_part(text, dir_len, dir, dir_size) ||
      !copy_part(text + dir_len + 1, file_len, file, file_size)) {
    // The directory may have been copied before the file failed to fit; the file buffer is still
    // empty from the reset above.
    if (dir != nullptr && dir_size > 0) dir[0] = '\0';
    return EC_STR_TRUNCATED;
  }
  // An id part of another length is ignored here, whereas utl_trunc_bfile_id_ex rejects it.
  if (c2 >= 0 && len - file_end - 1 == UTL_BFILE_ID_LEN && id_out != nullptr) {
    udint8 id = 0;
    for (udint4 i = file_end + 1; i < len; i++) {
      char c = text[i];
      if (c == ' ') continue;
      if (c < '0' || c > '9') {
        id = 0;
        break;
      }
      id = id * 10 + static_cast<udint8>(c - '0');
    }
    *id_out = id;
  }
  return EC_SUCCESS;
}

sdint4 utl_trunc_bfile_id(const char *text, udint4 *len_io) {
  if (text == nullptr || len_io == nullptr || *len_io < UTL_BFILE_ID_LEN) return EC_SUCCESS;
  sdint8 c1, c2;
  find_colons(text, *len_io, &c1, &c2);
  if (c2 >= 0) *len_io = static_cast<udint4>(c2);
  return EC_SUCCESS;
}

sdint4 utl_trunc_bfile_id_ex(const char *text, udint2 *len_io) {
  if (text == nullptr || len_io == nullptr) return EC_INVALID_BFILE;
  udint4 len = *len_io;
  sdint8 c1, c2;
  find_colons(text, len, &c1, &c2);
  // Below 1 covers both no colon (-1) and an empty directory (0).
  if (c1 < 1 || c1 > UTL_BFILE_DIR_MAX) return EC_INVALID_BFILE;
  udint4 file_end = c2 < 0 ? len : static_cast<udint4>(c2);
  udint4 file_len = file_end - static_cast<udint4>(c1) - 1;
  if (file_len < 1 || file_len > UTL_BFILE_FILE_MAX) return EC_INVALID_BFILE;
  if (c2 < 0) return EC_SUCCESS;
  if (len - file_end - 1 != UTL_BFILE_ID_LEN) return EC_INVALID_BFILE;
  for (udint4 i = file_end + 1; i < len; i++)
    if (text[i] != ' ' && (text[i] < '0' || text[i] > '9')) return EC_INVALID_BFILE;
  *len_io = static_cast<udint2>(file_end);
  return EC_SUCCESS;
}
