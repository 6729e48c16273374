# mariadb.sh: a private MariaDB server for the applications that need one:
# its own data directory, socket and loopback port under WEB_DIR, no
# configuration file of the machine's (--no-defaults). Sourced by run-apps.
#
# Sets DB_PORT and DB_SOCKET; DB_PID while it runs.

DB_PID=""

# mariadb_start: creates the data directory and starts the server (once;
# later calls do nothing).
mariadb_start() {
  [ -z "$DB_PID" ] || return 0
  db=$WEB_DIR/mysql
  mkdir -p "$db/data"
  chown -R mysql:mysql "$db"
  DB_SOCKET=$db/mysqld.sock
  DB_PORT=$(free_port 13306)
  mariadb-install-db --no-defaults --datadir="$db/data" --user=mysql --skip-test-db \
    >"$WEB_DIR/logs/mariadb-install.log" 2>&1 || web_fail "mariadb-install-db failed"
  mariadbd --no-defaults --datadir="$db/data" --socket="$DB_SOCKET" --port="$DB_PORT" \
    --bind-address=127.0.0.1 --user=mysql --pid-file="$db/mysqld.pid" --log-error="$WEB_DIR/logs/mariadb.log" \
    --skip-log-bin --innodb-buffer-pool-size=64M >>"$WEB_DIR/logs/mariadb.out" 2>&1 &
  DB_PID=$!
  tries=0
  until mariadb-admin --no-defaults --socket="$DB_SOCKET" -uroot ping >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || web_fail "mariadbd did not start"
    sleep 0.1
  done
}

# mariadb_sql SQL: runs SQL as the server's root user.
mariadb_sql() {
  mariadb --no-defaults --socket="$DB_SOCKET" -uroot -e "$1"
}

# mariadb_stop: stops the server if it runs.
mariadb_stop() {
  [ -n "$DB_PID" ] || return 0
  kill -TERM "$DB_PID" 2>/dev/null || true
  wait "$DB_PID" 2>/dev/null || true
  DB_PID=""
}
