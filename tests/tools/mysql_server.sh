# A private MariaDB server and the odbc_mysql data source that points to it.
#
# Sourced (from bash) by scripts/test.sh, scripts/run.sh, or by hand:
#   . tests/tools/mysql_server.sh && mysql_test_server_start /tmp/me-mysql
#
#   mysql_test_server_start DIR [OPTION...]
#                                 starts (or reuses) a server whose data, socket, logs and ODBC
#                                 files live in DIR, on a free loopback port, and exports
#                                 ODBCSYSINI/ODBCINI so that what runs next sees odbc_mysql.
#                                 Each OPTION is passed to mariadbd after the defaults below
#                                 (--log-bin, --max-binlog-cache-size=8192 ...), so it wins.
#                                 Idempotent: a second call with the same DIR only exports.
#   mysql_test_server_stop [DIR]  stops the server of DIR (default: the last one started here).
#   mysql_user_server_ensure      for the run command: keeps an odbc_mysql the user already has,
#                                 else starts a private server kept in ~/.local/share/dbconv/mysql.
#
# Nothing outside DIR is written; the user's own ODBC configuration is never touched. Works as
# root (CI) and as a normal user. The generated password stays in DIR (mode 600) and in the
# private odbc.ini; it is never printed.
#
# Besides odbc_mysql, the data source file holds the connection details other tools need:
#   DIR/socket, DIR/port, DIR/client.cnf (for `mariadb --defaults-file=DIR/client.cnf`).

_dbconv_my_log() { echo "mysql_server: $*" >&2; }

_dbconv_my_find_driver() {
    local d
    for d in /usr/lib/*/odbc/libmaodbc.so /usr/lib/odbc/libmaodbc.so /usr/lib64/libmaodbc.so \
             /usr/local/lib/libmaodbc.so; do
        [ -e "$d" ] && { echo "$d"; return 0; }
    done
    return 1
}

_dbconv_my_free_port() {
    python3 - <<'EOF' 2>/dev/null && return 0
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
    # Without python: try random high ports until one refuses a connection.
    local p i
    for i in $(seq 1 50); do
        p=$(( 20000 + RANDOM % 40000 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
    done
    return 1
}

_dbconv_my_ping() {  # DIR
    local dir=$1
    [ -f "$dir/client.cnf" ] || return 1
    mariadb-admin --defaults-file="$dir/client.cnf" --connect-timeout=2 ping >/dev/null 2>&1
}

_dbconv_my_alive() {  # DIR
    local dir=$1 pid
    [ -f "$dir/mysqld.pid" ] || return 1
    pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || return 1
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

_dbconv_my_export() {  # DIR
    export ODBCSYSINI="$1"
    export ODBCINI="$1/odbc.ini"
    export DBCONV_MYSQL_DIR="$1"
}

_dbconv_my_write_odbc() {  # DIR DRIVER PORT PASSWORD SOCKET ADMIN
    local dir=$1 driver=$2 port=$3 pw=$4 sock=$5 admin=$6
    umask 077
    cat >"$dir/odbcinst.ini" <<EOF
[MariaDB Unicode]
Description=MariaDB Connector/ODBC
Driver=$driver
Threading=0
EOF
    cat >"$dir/odbc.ini" <<EOF
[odbc_mysql]
Description=dbconv private MariaDB server
Driver=MariaDB Unicode
SERVER=127.0.0.1
PORT=$port
DATABASE=dbconv
USER=dbconv
PASSWORD=$pw
CHARSET=utf8mb4
EOF
    cat >"$dir/client.cnf" <<EOF
[client]
user=$admin
socket=$sock
default-character-set=utf8mb4
EOF
    # The ODBC user's own client options, for tools that talk to odbc_mysql's database.
    cat >"$dir/user.cnf" <<EOF
[client]
user=dbconv
password=$pw
host=127.0.0.1
port=$port
database=dbconv
default-character-set=utf8mb4
local-infile=1
EOF
    umask 022
}

# mysql_test_server_start DIR [OPTION...]
mysql_test_server_start() {
    local dir=${1:?usage: mysql_test_server_start DIR [OPTION...]}
    shift
    local extra=("$@")
    mkdir -p "$dir" || return 1
    dir=$(cd "$dir" && pwd) || return 1

    if _dbconv_my_alive "$dir" && _dbconv_my_ping "$dir"; then
        _dbconv_my_export "$dir"
        _DBCONV_MY_LAST_DIR=$dir
        return 0
    fi

    if ! command -v mariadbd >/dev/null 2>&1 && [ ! -x /usr/sbin/mariadbd ]; then
        local root
        root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
        "$root/scripts/deps.sh" test >&2 || { _dbconv_my_log "cannot install mariadb-server"; return 1; }
    fi
    local mariadbd
    mariadbd=$(command -v mariadbd 2>/dev/null || echo /usr/sbin/mariadbd)
    local driver
    driver=$(_dbconv_my_find_driver) || { _dbconv_my_log "MariaDB Connector/ODBC (odbc-mariadb) is not installed"; return 1; }

    # The server's administrator is the OS user running it, by socket authentication: no
    # password to keep, and only that user can reach the socket in DIR.
    local admin userarg=()
    admin=$(id -un)
    userarg=(--user="$admin")

    # A socket path must fit in sockaddr_un (108 bytes): a long DIR gets its socket in /tmp.
    local sock="$dir/mysqld.sock"
    if [ ${#sock} -gt 100 ]; then
        if [ -f "$dir/socket" ] && [ -n "$(cat "$dir/socket")" ] && [ ${#dir} -gt 0 ]; then
            sock=$(cat "$dir/socket")
            mkdir -p "$(dirname "$sock")"
        else
            sock="$(mktemp -d /tmp/dbconv-my.XXXXXX)/mysqld.sock"
        fi
    fi
    echo "$sock" >"$dir/socket"

    # A temporary directory of its own: servers started side by side otherwise meet in /tmp.
    # SELECT ... INTO OUTFILE (a benchmark's anchor) writes into outfiles/ only.
    mkdir -p "$dir/tmp" "$dir/outfiles"
    if [ ! -d "$dir/data/mysql" ]; then
        rm -rf "$dir/data"
        mkdir -p "$dir/data"
        if ! mariadb-install-db --no-defaults "${userarg[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
                --auth-root-authentication-method=socket --skip-test-db \
                >"$dir/install.log" 2>&1; then
            _dbconv_my_log "mariadb-install-db failed, see $dir/install.log"
            return 1
        fi
    fi

    # A stale pid file or socket from a server that died would stop the new one.
    rm -f "$dir/mysqld.pid" "$sock" "$sock.lock"

    local attempt port started=
    for attempt in 1 2 3 4 5; do
        port=$(_dbconv_my_free_port) || { _dbconv_my_log "no free loopback port"; return 1; }
        echo "$port" >"$dir/port"
        # setsid: the server outlives the shell that started it by hand, and a Ctrl-C there.
        setsid "$mariadbd" --no-defaults "${userarg[@]}" \
            --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$sock" --pid-file="$dir/mysqld.pid" \
            --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
            --log-error="$dir/error.log" --character-set-server=utf8mb4 \
            --collation-server=utf8mb4_unicode_ci --local-infile=1 \
            --max-connections=500 --max-allowed-packet=256M \
            --innodb-buffer-pool-size=256M --innodb-log-file-size=256M \
            --innodb-flush-log-at-trx-commit=2 --skip-log-bin --secure-file-priv="$dir/outfiles" "${extra[@]}" \
            </dev/null >/dev/null 2>&1 &
        local spid=$! i
        for i in $(seq 1 300); do
            if [ -S "$sock" ] && mariadb-admin --no-defaults --user="$admin" --socket="$sock" \
                    --connect-timeout=2 ping >/dev/null 2>&1; then
                started=1; break
            fi
            # The server gave up (port taken meanwhile, ...): try another port.
            kill -0 "$spid" 2>/dev/null || break
            sleep 0.2
        done
        [ -n "$started" ] && break
        grep -q "Address already in use\|Can't start server: Bind" "$dir/error.log" 2>/dev/null || break
    done
    if [ -z "$started" ]; then
        _dbconv_my_log "mariadbd did not start, see $dir/error.log"
        return 1
    fi

    local pw
    if [ -s "$dir/password" ]; then
        pw=$(cat "$dir/password")
    else
        # (No pipe that ends early: the callers may run with pipefail and errexit.)
        pw=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
        (umask 077; echo "$pw" >"$dir/password")
    fi
    # The data source's user reaches the server over TCP from loopback only.
    if ! mariadb --no-defaults --user="$admin" --socket="$sock" >"$dir/setup.log" 2>&1 <<EOF
CREATE DATABASE IF NOT EXISTS dbconv CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS 'dbconv'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER IF NOT EXISTS 'dbconv'@'localhost' IDENTIFIED BY '$pw';
ALTER USER 'dbconv'@'127.0.0.1' IDENTIFIED BY '$pw';
ALTER USER 'dbconv'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON dbconv.* TO 'dbconv'@'127.0.0.1';
GRANT ALL PRIVILEGES ON dbconv.* TO 'dbconv'@'localhost';
GRANT FILE ON *.* TO 'dbconv'@'127.0.0.1';
GRANT FILE ON *.* TO 'dbconv'@'localhost';
FLUSH PRIVILEGES;
EOF
    then
        _dbconv_my_log "could not create the database and user, see $dir/setup.log"
        return 1
    fi

    _dbconv_my_write_odbc "$dir" "$driver" "$port" "$pw" "$sock" "$admin"
    _dbconv_my_export "$dir"
    _DBCONV_MY_LAST_DIR=$dir
    return 0
}

# mysql_test_server_stop [DIR]
mysql_test_server_stop() {
    local dir=${1:-${_DBCONV_MY_LAST_DIR:-}}
    [ -n "$dir" ] && [ -d "$dir" ] || return 0
    local pid sock
    pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || pid=
    sock=$(cat "$dir/socket" 2>/dev/null) || sock="$dir/mysqld.sock"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        mariadb-admin --no-defaults --user="$(id -un)" --socket="$sock" --connect-timeout=5 \
            shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null
        local i
        for i in $(seq 1 150); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
    fi
    rm -f "$dir/mysqld.pid"
    return 0
}

# mysql_user_server_ensure: a working odbc_mysql for the program the run command starts.
mysql_user_server_ensure() {
    # An odbc_mysql the user (or the system) already defines is used as it is.
    local f
    for f in "${ODBCINI:-}" "$HOME/.odbc.ini" "${ODBCSYSINI:-/etc}/odbc.ini" /etc/odbc.ini; do
        [ -n "$f" ] && [ -f "$f" ] && grep -qi '^[[:space:]]*\[odbc_mysql\]' "$f" && return 0
    done
    local dir="${XDG_DATA_HOME:-$HOME/.local/share}/dbconv/mysql"
    if mysql_test_server_start "$dir"; then
        _dbconv_my_log "no odbc_mysql data source was configured: using a private MariaDB server" \
            "on 127.0.0.1:$(cat "$dir/port"), its data kept in $dir (stop it with" \
            "'. tests/tools/mysql_server.sh && mysql_test_server_stop $dir')"
    else
        _dbconv_my_log "no odbc_mysql data source is configured and no private server could be started;" \
            "MySQL tables will not be reachable"
    fi
    return 0
}
