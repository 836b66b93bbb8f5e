/*
 * Checks a load path by form and by directory lookups; a lone text that is no directory passes as
 * a disk file, untested.
 */
#include "dcr_dll/dcr3_path.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "pub/utl_path.h"

namespace {

bool is_dir(const char *p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" sdint4 dcr3_check_multipath_validate(const char *path) {
  if (path == nullptr) return 0;
  if (strchr(path, ',') == nullptr && !is_dir(path)) return 1;
  char items[DCR3_MAX_LOAD_DIRS][KX_PATH_SIZE];
  sdint4 n = 0;
  if (utl_path_arg_decode(path, ',', DCR3_MAX_LOAD_DIRS, 1, &n, &items[0][0]) != 0) return 0;
  for (sdint4 i = 0; i < n; i++) {
    size_t len = strlen(items[i]);
    // A bare "/" becomes empty here and is refused below; "/a/" and "/A" count as the same
    // directory.
    if (len > 0 && items[i][len - 1] == '/') items[i][--len] = '\0';
    if (len == 0 || !is_dir(items[i])) return 0;
    for (sdint4 j = 0; j < i; j++)
      if (strcasecmp(items[i], items[j]) == 0) return 0;
  }
  return n > 0 ? 1 : 0;
}
