#!/bin/sh
# Makes a Kerberos realm for the tests under the directory $1, its KDC to
# listen on 127.0.0.1 port $2: krb5.conf and kdc.conf (point KRB5_CONFIG
# and KRB5_KDC_PROFILE at them), the database, the user $3 with its keytab
# user.keytab, and the service principals zedazazu/127.0.0.1,
# zedazazu/localhost and zedazazu/<node name> in server.keytab. The KDC
# itself is started by the caller (krb5kdc -n).
set -eu
dir=$1
port=$2
user=$3
realm=ZQL.TEST
cat > "$dir/krb5.conf" <<CONF
[libdefaults]
  default_realm = $realm
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
  dns_canonicalize_hostname = false
  ignore_acceptor_hostname = true
  udp_preference_limit = 1
  default_ccache_name = FILE:$dir/none.cc
[realms]
  $realm = {
    kdc = 127.0.0.1:$port
  }
[domain_realm]
  127.0.0.1 = $realm
  localhost = $realm
CONF
cat > "$dir/kdc.conf" <<CONF
[kdcdefaults]
  kdc_listen = 127.0.0.1:$port
  kdc_tcp_listen = 127.0.0.1:$port
[realms]
  $realm = {
    database_name = $dir/principal
    key_stash_file = $dir/stash
    acl_file = $dir/kadm5.acl
    max_life = 1h
    supported_enctypes = aes256-cts-hmac-sha1-96:normal
  }
[logging]
  kdc = STDERR
CONF
: > "$dir/kadm5.acl"
export KRB5_CONFIG="$dir/krb5.conf" KRB5_KDC_PROFILE="$dir/kdc.conf"
kdb5_util create -s -r $realm -P "master-$$" > "$dir/kdb.log" 2>&1
k() { kadmin.local -r $realm -q "$1" >> "$dir/kadmin.log" 2>&1; }
k "addprinc -randkey $user"
k "ktadd -k $dir/user.keytab $user"
for h in 127.0.0.1 localhost "$(uname -n)"; do
  k "addprinc -randkey zedazazu/$h"
  k "ktadd -k $dir/server.keytab zedazazu/$h"
done
test -s "$dir/user.keytab" && test -s "$dir/server.keytab"
