// Small utilities: version numbers, the password policy, random numbers,
// the login name, system error texts, the host's address and tool connect
// strings.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// [V|v]a.b.c.d with parts of 1 or 2 digits (0..99) to
// a << 24 | b << 16 | c << 8 | d; anything not a digit or '.' may follow
// (a build suffix). 0 when malformed.
ZQL_EXPORT udint4 utl_version_to_number(const char *text);

// 1 when value is at most 31 and has its four low bits set, else 0.
ZQL_EXPORT sdint4 kx_check_passwd_policy(sdint4 value);

// A pseudo-random double in [0, 1), for identifiers and sampling; never for
// keys or salts (use utl_rand_bytes).
ZQL_EXPORT double utl_rand(void);
// len bytes of the kernel's cryptographic generator; 0, or -543 when it
// cannot deliver (buf then zeroed).
sdint4 utl_rand_bytes(void *buf, udint4 len);
// An unbiased number in [0, bound) from the same generator; 0 or -543
// (bound 0 gives -6803).
sdint4 utl_rand_uniform(udint4 bound, udint4 *out);

// The login name of the effective user into buf of buf_size bytes; 1, or 0
// when it cannot be found or does not fit (buf then "").
ZQL_EXPORT sdint4 utl_get_os_login_name(char *buf, udint4 buf_size);

// The system's text of an error number in a new block, freed with
// utl_strerror_free; null when memory is short.
ZQL_EXPORT char *utl_strerror(sdint4 err);
ZQL_EXPORT void utl_strerror_free(char *text);

// The first IPv4 address of the host's own name ("127.0.0.1" when none)
// into buf of buf_size bytes (16 suffice); returns buf, or null when buf
// is null or too small.
#define UTL_IPV4_TEXT_LEN 16
ZQL_EXPORT char *ip_get_first_local_ip(char *buf, udint4 buf_size);

// Tool connect strings: user[/password][@server[:port]][{options}]. User and
// password may be written in double quotes to hold '/', '@' or '{'; a
// doubled quote inside stands for one.
#define UTL_UID_NAME_LEN 129  // user name: 128 bytes and the NUL
#define UTL_UID_PWD_LEN 129
#define UTL_UID_SERVER_LEN 257  // host, host:port, [ipv6]:port or a service name
#define UTL_UID_OPTS_LEN 257

typedef struct utl_uid_ext {
  char opts[UTL_UID_OPTS_LEN];  // the text between the braces
  sdint4 has_opts;
} utl_uid_ext;

ZQL_EXPORT void utl_init_uid_ext(utl_uid_ext *opts);

// Splits text (blanks around it ignored) into user, password, server and
// options, each output a buffer of the UTL_UID_*_LEN size above; parts not
// given are "". flag is not read. 0; -6803 when the text is null, empty,
// has no user, an unclosed quote or brace, or text after the options; -6108
// when a part is longer than its buffer.
ZQL_EXPORT sdint4 utl_resolve_userid_low(const char *text, char *user, char *pwd, char *server,
                                         utl_uid_ext *opts, sdint4 flag);

ZQL_C_END
