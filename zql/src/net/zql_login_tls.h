// The login's secured steps: the switch of a port to TLS or TLCP after the
// start-up reply asked for it, and the Kerberos token of a "///" user.
#pragma once

#include "base/kx_base.h"

struct dhcon;

ZQL_C_BEGIN

// After the start-up reply: for modes 1, 2 and 4 the client context of
// the server record and the TLS handshake, then the server certificate's
// dates; for mode 3 the same over TLCP; nothing for mode 0, except that a
// connection that expects TLS (con->login.tls_expected) refuses it as a
// handshake that failed unless its service sets SSL_ALLOW_PLAIN (IPC,
// reliable UDP and RDMA carry no TLS and are not asked). 0, or -1 with the client code recorded:
// -70070 no context, -70019 a failed handshake (the port's transport as before) or a refused plain
// session, -70116 / -70117 a server certificate out of its dates.
sdint4 zql_login_secure_port(dhcon *con, sdint4 standby);

// 1 when the connection's user asks for a Kerberos login ("///" and more).
sdint4 zql_login_is_kerberos(const dhcon *con);
// The client token for the server record's host, with the user name
// turned into "///" and the credential's short name: 0 with *info_out the
// authentication record (freed by zql_login_kerberos_done), or -1 with
// -70073 recorded.
sdint4 zql_login_kerberos_token(dhcon *con, sdint4 standby, void **info_out,
                                const udbyte **token_out, udint4 *token_len_out);
void zql_login_kerberos_done(void *info);

ZQL_C_END
