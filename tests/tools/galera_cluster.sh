# A private 3-node Galera cluster of the installed MariaDB on loopback, for the cluster tests.
#
# Sourced (from bash) by scripts/cluster.sh, scripts/test.sh, tests/tools/galera_cluster.h, or by
# hand:
#   . tests/tools/galera_cluster.sh && galera_cluster_start /tmp/me-galera
#
#   galera_cluster_start DIR      starts (or reuses) nodes 1, 2 and 3 whose data, sockets, logs
#                                 and ODBC files live in DIR/node1 ... DIR/node3, each on free
#                                 loopback ports of its own (client, group communication,
#                                 incremental and full state transfer), and exports
#                                 DBCONV_GALERA_DIR=DIR. Node 1 founds the cluster; 2 and 3 join
#                                 it by a mariabackup state transfer. Idempotent.
#   galera_node_start DIR K       starts node K again (after a kill): it rejoins the cluster.
#   galera_node_stop DIR K        shuts node K down (killed when it does not stop).
#   galera_cluster_stop DIR       stops every node of DIR.
#
# Data sources: DIR/odbc.ini holds odbc_node1 ... odbc_node3 and odbc_mysql (node 1);
# DIR/nodeK/odbc.ini holds odbc_mysql pointing at node K alone (ODBCSYSINI=DIR,
# ODBCINI=DIR/nodeK/odbc.ini reach it). DIR/nodeK/client.cnf is the administrator's client
# file (`mariadb --defaults-file=...`), DIR/nodeK/mysqld.pid the server's pid. Only the
# processes whose pid these files hold are ever signalled.

_dbconv_gal_log() { echo "galera_cluster: $*" >&2; }

_dbconv_gal_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The free-port and driver helpers of the single server.
. "$_dbconv_gal_here/mysql_server.sh"

_dbconv_gal_provider() {
    local p
    for p in /usr/lib/galera/libgalera_smm.so /usr/lib/*/galera/libgalera_smm.so /usr/lib64/galera-4/libgalera_smm.so; do
        [ -e "$p" ] && { echo "$p"; return 0; }
    done
    return 1
}

_dbconv_gal_alive() {  # NODEDIR
    local pid
    pid=$(cat "$1/mysqld.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

_dbconv_gal_synced() {  # NODEDIR
    local state
    state=$(mariadb --defaults-file="$1/client.cnf" --connect-timeout=2 -B -N \
        -e "select variable_value from information_schema.global_status where variable_name='wsrep_local_state_comment'" 2>/dev/null) || return 1
    [ "$state" = "Synced" ]
}

# The ports of every node, chosen once (kept in DIR/ports) so that a node started again finds
# the others where they were.
_dbconv_gal_ports() {  # DIR
    local dir=$1 k kind p
    [ -s "$dir/ports" ] && return 0
    : >"$dir/ports.new"
    for k in 1 2 3; do
        for kind in client gcomm ist sst; do
            p=$(_dbconv_my_free_port) || return 1
            # Two picks may meet: pick again.
            while grep -q " $p\$" "$dir/ports.new"; do p=$(_dbconv_my_free_port) || return 1; done
            echo "$k.$kind $p" >>"$dir/ports.new"
        done
    done
    mv "$dir/ports.new" "$dir/ports"
}

_dbconv_gal_port() {  # DIR K KIND
    awk -v key="$2.$3" '$1 == key { print $2 }' "$1/ports"
}

_dbconv_gal_write_config() {  # DIR K
    local dir=$1 k=$2 node="$1/node$2" provider peers="" j
    provider=$(_dbconv_gal_provider) || { _dbconv_gal_log "galera-4 is not installed"; return 1; }
    for j in 1 2 3; do peers+="${peers:+,}127.0.0.1:$(_dbconv_gal_port "$dir" "$j" gcomm)"; done
    local sock="$node/mysqld.sock"
    if [ ${#sock} -gt 100 ]; then
        [ -s "$node/socket" ] && sock=$(cat "$node/socket") || sock="$(mktemp -d /tmp/dbconv-gal.XXXXXX)/mysqld.sock"
    fi
    echo "$sock" >"$node/socket"
    local gcomm ist sst
    gcomm=$(_dbconv_gal_port "$dir" "$k" gcomm)
    ist=$(_dbconv_gal_port "$dir" "$k" ist)
    sst=$(_dbconv_gal_port "$dir" "$k" sst)
    cat >"$node/my.cnf" <<EOF
[mysqld]
user=$(id -un)
datadir=$node/data
tmpdir=$node/tmp
socket=$sock
pid-file=$node/mysqld.pid
port=$(_dbconv_gal_port "$dir" "$k" client)
bind-address=127.0.0.1
skip-name-resolve
log-error=$node/error.log
character-set-server=utf8mb4
collation-server=utf8mb4_unicode_ci
max-connections=300
max-allowed-packet=256M
innodb-buffer-pool-size=128M
innodb-log-file-size=128M
innodb-flush-log-at-trx-commit=2
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=$provider
wsrep-cluster-name=dbconv-test-$(basename "$dir")
wsrep-cluster-address=gcomm://$peers
wsrep-node-name=node$k
wsrep-node-address=127.0.0.1:$gcomm
wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist;gcache.size=128M;gcache.recover=yes;evs.suspect_timeout=PT5S;evs.inactive_timeout=PT10S;evs.install_timeout=PT10S
wsrep-sst-method=mariabackup
wsrep-sst-receive-address=127.0.0.1:$sst
wsrep-sst-auth=$(id -un):
wsrep-slave-threads=4

[sst]
# The donor's copy streams through socat on loopback.
transferfmt=socat
EOF
    cat >"$node/client.cnf" <<EOF
[client]
user=$(id -un)
socket=$sock
default-character-set=utf8mb4
EOF
}

_dbconv_gal_wait() {  # NODEDIR SPID SECONDS: until the node is Synced
    local node=$1 spid=$2 i
    for i in $(seq 1 $(( $3 * 5 ))); do
        _dbconv_gal_synced "$node" && return 0
        kill -0 "$spid" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# galera_node_start DIR K [new]: "new" founds the cluster (node 1, first start).
galera_node_start() {
    local dir=${1:?usage: galera_node_start DIR K} k=${2:?usage: galera_node_start DIR K} new=${3:-}
    dir=$(cd "$dir" && pwd) || return 1
    local node="$dir/node$k"
    if _dbconv_gal_alive "$node" && _dbconv_gal_synced "$node"; then return 0; fi
    mkdir -p "$node/tmp"
    _dbconv_gal_write_config "$dir" "$k" || return 1
    local mariadbd
    mariadbd=$(command -v mariadbd 2>/dev/null || echo /usr/sbin/mariadbd)
    if [ ! -d "$node/data/mysql" ]; then
        rm -rf "$node/data"
        mkdir -p "$node/data"
        if ! mariadb-install-db --defaults-file="$node/my.cnf" --wsrep-on=OFF \
                --auth-root-authentication-method=socket --skip-test-db >"$node/install.log" 2>&1; then
            _dbconv_gal_log "mariadb-install-db failed for node $k, see $node/install.log"
            return 1
        fi
    fi
    local sock
    sock=$(cat "$node/socket")
    rm -f "$node/mysqld.pid" "$sock" "$sock.lock"
    local args=()
    # A node killed has not saved its position: recovered from its own InnoDB log, so that it
    # rejoins by an incremental transfer from the others' write-set caches, not a full copy.
    if [ -f "$node/data/grastate.dat" ] && grep -q '^seqno: *-1' "$node/data/grastate.dat"; then
        "$mariadbd" --defaults-file="$node/my.cnf" --wsrep-recover --log-error="$node/recover.log" \
            </dev/null >/dev/null 2>&1
        local position
        position=$(sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$node/recover.log" 2>/dev/null | tail -1)
        rm -f "$node/recover.log"
        [ -n "$position" ] && args+=(--wsrep-start-position="$position")
    fi
    if [ "$new" = new ]; then
        args+=(--wsrep-new-cluster)
        # A founder that ran before may not have been the last to leave: it founds anyway.
        [ -f "$node/data/grastate.dat" ] && sed -i 's/^safe_to_bootstrap: 0/safe_to_bootstrap: 1/' "$node/data/grastate.dat"
    fi
    setsid "$mariadbd" --defaults-file="$node/my.cnf" "${args[@]}" </dev/null >/dev/null 2>&1 &
    local spid=$!
    # A state transfer on a loaded machine can take minutes.
    if ! _dbconv_gal_wait "$node" "$spid" 600; then
        _dbconv_gal_log "node $k did not join the cluster, see $node/error.log"
        return 1
    fi
    return 0
}

# galera_node_stop DIR K
galera_node_stop() {
    local dir=${1:?} k=${2:?} node pid i
    node="$1/node$k"
    pid=$(cat "$node/mysqld.pid" 2>/dev/null) || pid=
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        # A frozen node is let go on first, so that it can shut down.
        kill -CONT "$pid" 2>/dev/null
        mariadb-admin --defaults-file="$node/client.cnf" --connect-timeout=5 shutdown >/dev/null 2>&1 ||
            kill "$pid" 2>/dev/null
        for i in $(seq 1 150); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$node/mysqld.pid"
    return 0
}

_dbconv_gal_write_odbc() {  # DIR
    local dir=$1 driver pw k port
    driver=$(_dbconv_my_find_driver) || { _dbconv_gal_log "MariaDB Connector/ODBC (odbc-mariadb) is not installed"; return 1; }
    pw=$(cat "$dir/password")
    umask 077
    cat >"$dir/odbcinst.ini" <<EOF
[MariaDB Unicode]
Description=MariaDB Connector/ODBC
Driver=$driver
Threading=0
EOF
    : >"$dir/odbc.ini"
    for k in 1 2 3; do
        port=$(_dbconv_gal_port "$dir" "$k" client)
        local entry="Driver=MariaDB Unicode
SERVER=127.0.0.1
PORT=$port
DATABASE=dbconv
USER=dbconv
PASSWORD=$pw
CHARSET=utf8mb4
READ_TIMEOUT=10
WRITE_TIMEOUT=10
CONN_TIMEOUT=10"
        printf '[odbc_node%s]\n%s\n\n' "$k" "$entry" >>"$dir/odbc.ini"
        [ "$k" = 1 ] && printf '[odbc_mysql]\n%s\n\n' "$entry" >>"$dir/odbc.ini"
        printf '[odbc_mysql]\n%s\n' "$entry" >"$dir/node$k/odbc.ini"
        cat >"$dir/node$k/user.cnf" <<EOF
[client]
user=dbconv
password=$pw
host=127.0.0.1
port=$port
database=dbconv
default-character-set=utf8mb4
local-infile=1
EOF
    done
    umask 022
}

# galera_cluster_start DIR
galera_cluster_start() {
    local dir=${1:?usage: galera_cluster_start DIR}
    mkdir -p "$dir" || return 1
    dir=$(cd "$dir" && pwd) || return 1
    _dbconv_gal_provider >/dev/null || { _dbconv_gal_log "galera-4 is not installed"; return 1; }
    command -v mariabackup >/dev/null 2>&1 || { _dbconv_gal_log "mariadb-backup is not installed"; return 1; }
    local k founder=new
    # A cluster some of whose nodes still run is joined; else node 1 founds it again, on ports
    # picked afresh (those of an earlier run may have been taken since).
    for k in 1 2 3; do _dbconv_gal_alive "$dir/node$k" && founder=; done
    [ -n "$founder" ] && rm -f "$dir/ports"
    _dbconv_gal_ports "$dir" || { _dbconv_gal_log "no free loopback ports"; return 1; }
    galera_node_start "$dir" 1 $founder || return 1
    if [ ! -s "$dir/password" ]; then
        (umask 077; od -An -tx1 -N12 /dev/urandom | tr -d ' \n' >"$dir/password")
    fi
    local pw
    pw=$(cat "$dir/password")
    if ! mariadb --defaults-file="$dir/node1/client.cnf" >"$dir/setup.log" 2>&1 <<EOF
CREATE DATABASE IF NOT EXISTS dbconv CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS 'dbconv'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER IF NOT EXISTS 'dbconv'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON dbconv.* TO 'dbconv'@'127.0.0.1';
GRANT ALL PRIVILEGES ON dbconv.* TO 'dbconv'@'localhost';
EOF
    then
        _dbconv_gal_log "could not create the database and user, see $dir/setup.log"
        return 1
    fi
    for k in 2 3; do galera_node_start "$dir" "$k" || return 1; done
    _dbconv_gal_write_odbc "$dir" || return 1
    export DBCONV_GALERA_DIR=$dir
    return 0
}

# galera_cluster_stop DIR
galera_cluster_stop() {
    local dir=${1:-${DBCONV_GALERA_DIR:-}} k
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    for k in 3 2 1; do galera_node_stop "$dir" "$k"; done
    return 0
}
