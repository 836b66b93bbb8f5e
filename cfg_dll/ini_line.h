// The line syntax shared by every text configuration file of the server:
// KEY = value lines, [name] section lines, '#' and ';' comment lines. The
// routines cut a file image into lines and decode one line; none keeps state
// between calls. Also the load list and the file-name convert list of a
// parameter record, and the prime cell count of the load hash table.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define INI_LINE_MAX 4095  // bytes a reader takes of one line
#define INI_LINE_BUF 4096
#define INI_SUBNAME_MAX 128
#define INI_FIELD_BUF 128  // a blank-separated field: 127 bytes and the NUL
#define INI_CONVERT_PATTERN_MAX 256

#define INI_EC_INVALID_VALUE -803
#define INI_EC_CONVERT_SYNTAX -3503
#define INI_EC_CONVERT_ODD -915

// Width of the line end at p: 2 for CR LF, 1 for LF or a lone CR, else 0.
sdint4 ini_is_newline(const char *p, const char *end);
// 1 when the first character other than a blank is NUL, ';' or '#'.
sdint4 ini_is_empty_line(const char *line);
// Takes at most max bytes of the line at pos into line (always terminated,
// so line holds max + 1 bytes) and sets *next to the following line.
// 1 when the line ended within max bytes, else 0 (the rest of the physical
// line is dropped).
sdint4 ini_read_line(const char *text, udint4 pos, char *line, udint4 max, udint4 *next,
                     udint4 text_len);
// KEY = value with single-quoted values; key and value hold INI_LINE_BUF
// bytes. 1 for a key line, else 0. Both are cleared first.
sdint4 ini_decode_line(const char *line, char *key, char *value);
// The plain form: no quoting, only '#' ends the value.
sdint4 ini_decode_line_ex(const char *line, char *key, char *value);
// 1 for a section line; name (129 bytes) gets the name when it has 1 to 128
// characters, else stays empty.
sdint4 ini_decode_subname(const char *line, char *name);
// 1 for an unsigned decimal integer, optionally after 0x; trailing spaces
// are cut in place.
sdint4 ini_is_integer(char *text);
// n blank-separated fields into n buffers of INI_FIELD_BUF bytes. Fields the
// line does not fill are cleared. 0 or -803 (pushed).
sdint4 ini_decode_line_to_str_array(rt_env *env, const char *line, sdint4 n,
                                    char (*fields)[INI_FIELD_BUF]);
sdint4 ini_decode_line_to_str(rt_env *env, const char *line, char *out);
// The file name of a path, from the last '/' on (the slash included).
sdint4 ini_path_get_name(const char *path, char *out);
udint4 ini_find_prime(udint4 n);

// ---- The load list (ini_info.load_table_list) ------------------------------
typedef struct ini_load_node {
  char *name;
  udint4 word;
  struct ini_load_node *prev;
  struct ini_load_node *next;
} ini_load_node;

typedef struct ini_load_lst {
  udint4 count;
  ini_load_node *first;
  ini_load_node *last;
} ini_load_lst;

struct ini_info;
// Appends a copy of name; -503 when memory is short.
sdint4 ini_load_htab_insert(const char *name, struct ini_info *record);
void ini_load_htab_destroy(struct ini_info *record);

// ---- The file-name convert list (DB_FILE_NAME_CONVERT) ---------------------
typedef struct ini_convert_node {
  char *text;
  struct ini_convert_node *prev;
  struct ini_convert_node *next;
} ini_convert_node;

typedef struct ini_convert_lst {
  udint4 count;
  ini_convert_node *first;
  ini_convert_node *last;
} ini_convert_lst;

// 0, -3503, -915, or -503 when memory is short (the list is then destroyed).
sdint4 ini_file_name_convert_insert(rt_env *env, const char *text, ini_convert_lst *list);
void ini_file_name_convert_lst_destroy(ini_convert_lst *list);

ZQL_C_END
