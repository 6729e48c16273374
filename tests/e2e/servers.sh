# servers.sh: shell functions that build the PHP module and run real web
# servers (nginx + php-fpm, Apache + mod_php prefork) for the end-to-end
# tests, the HTTP benchmark and the application workload (tests/apps).
# Sourced, not run.
#
# Every server gets its own configuration, pid file, sockets and logs under
# one directory (WEB_DIR, set by the caller); nothing reads the machine's
# PHP or web server configuration (PHP_INI_SCAN_DIR is empty, every config
# file is passed on the command line) and nothing starts or stops the
# machine's own services. The servers listen on loopback ports that were
# free when they started. Run as root inside scripts/private-run: the
# workers drop to www-data, as a hosting operator's would.
#
# Caller's variables: WEB_DIR (work directory), WEB_ROOT (document root),
# WEB_WORKERS (PHP worker processes per server).

PHP_FPM=${PHP_FPM:-php-fpm8.2}
APACHE=${APACHE:-apache2}
NGINX=${NGINX:-nginx}
APACHE_MODULES=${APACHE_MODULES:-/usr/lib/apache2/modules}
WEB_WORKERS=${WEB_WORKERS:-4}

web_fail() {  # web_fail MESSAGE...: prints MESSAGE and the servers' logs, exits 1
  echo "e2e: $*" >&2
  for log in "$WEB_DIR"/logs/*; do
    [ -s "$log" ] || continue
    echo "--- $log" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# build_module SOURCE_DIR WORK_DIR PKGCONFIG_DIR: builds the PHP module from
# a fresh copy of SOURCE_DIR (phpize, configure, make) in WORK_DIR and sets
# TAVO_MODULE to the built tavo.so.
build_module() {
  rm -rf "$2"
  mkdir -p "$2"
  cp "$1"/config.m4 "$1"/*.c "$1"/*.h "$2"/
  (cd "$2" && phpize && PKG_CONFIG_PATH=$3 ./configure && make -j 6) >"$2/build.log" 2>&1 ||
    { tail -n 40 "$2/build.log" >&2; echo "e2e: the module did not build" >&2; exit 1; }
  TAVO_MODULE=$2/modules/tavo.so
}

# free_port START: prints the first port from START on that nothing on the
# loopback listens on.
free_port() {
  port=$1
  while ss -Hltn "sport = :$port" | grep -q .; do port=$((port + 1)); done
  echo "$port"
}

# write_php_ini FILE SAPI MODULE [SETTING=VALUE...]: a php.ini with the
# opcode cache, errors logged to logs/php-SAPI.log (never shown; REQUIRES:
# prepare_web_dir made logs/), and, unless
# MODULE is "none", the PHP module at MODULE with the given tavo settings.
write_php_ini() {
  ini=$1 sapi=$2 module=$3
  shift 3
  {
    echo "zend_extension=opcache.so"
    echo "opcache.enable=1"
    echo "log_errors=1"
    echo "display_errors=0"
    echo "error_reporting=E_ALL & ~E_DEPRECATED"
    echo "error_log=$WEB_DIR/logs/php-$sapi.log"
    echo "upload_tmp_dir=$WEB_DIR/upload-tmp"
    if [ "$module" != none ]; then
      echo "extension=$module"
      for setting in "$@"; do echo "$setting"; done
    fi
  } >"$ini"
  # The workers (www-data) write this log; one they cannot open sends
  # PHP's messages to the server's own log instead.
  touch "$WEB_DIR/logs/php-$sapi.log"
  chown www-data:www-data "$WEB_DIR/logs/php-$sapi.log"
}

# copy_test_site SITE_DIR: the test site at SITE_DIR (tests/e2e/site) as
# WEB_ROOT, its data/ writable by www-data, every file older than the
# opcode cache's update protection (2 s), so that every server caches the
# scripts from its first request on (a script newer than that is compiled
# afresh at each request: the servers started first would pay for that
# longest). For the benchmarks, which serve its benign pages only.
copy_test_site() {
  cp -r "$1" "$WEB_ROOT"
  find "$WEB_ROOT" -exec touch -d '-1 hour' {} +
  mkdir -p "$WEB_ROOT/data"
  chown www-data:www-data "$WEB_ROOT/data"
}

# prepare_web_dir: the directories both servers use; the document root's
# writable parts (data/, uploads/, markers/, the root itself) belong to
# www-data, as on a site whose application writes its own files.
prepare_web_dir() {
  mkdir -p "$WEB_DIR/conf" "$WEB_DIR/logs" "$WEB_DIR/run" "$WEB_DIR/upload-tmp"
  chown www-data:www-data "$WEB_DIR/upload-tmp"
  chmod -R a+rX "$WEB_ROOT"
}

# fpm_global: the [global] section of a php-fpm configuration (pid file
# and log under WEB_DIR, in the foreground).
fpm_global() {
  cat <<EOF
[global]
pid = $WEB_DIR/run/php-fpm.pid
error_log = $WEB_DIR/logs/php-fpm.log
daemonize = no
EOF
}

# fpm_pool NAME SOCKET: a php-fpm pool (pm static, WEB_WORKERS workers run
# as www-data) listening on the unix socket SOCKET.
fpm_pool() {
  cat <<EOF

[$1]
user = www-data
group = www-data
listen = $2
listen.owner = www-data
listen.group = www-data
listen.mode = 0660
listen.backlog = 1024
pm = static
pm.max_children = $WEB_WORKERS
catch_workers_output = yes
EOF
}

# nginx_http_head: the start of an nginx configuration up to and
# including "http {" (pid, logs and temporary files under WEB_DIR); the
# caller writes its server blocks and the closing "}".
nginx_http_head() {
  cat <<EOF
user www-data;
worker_processes 2;
pid $WEB_DIR/run/nginx.pid;
error_log $WEB_DIR/logs/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WEB_DIR/run/nginx-body;
  fastcgi_temp_path $WEB_DIR/run/nginx-fastcgi;
  proxy_temp_path $WEB_DIR/run/nginx-proxy;
  uwsgi_temp_path $WEB_DIR/run/nginx-uwsgi;
  scgi_temp_path $WEB_DIR/run/nginx-scgi;
  client_max_body_size 2m;
EOF
}

# nginx_php_location SOCKET [HOST]: the location block that hands existing
# .php files to the php-fpm pool on SOCKET; HTTP_HOST is nginx's HOST
# variable (default \$host, the name without the port).
nginx_php_location() {
  cat <<EOF
    location ~ \.php\$ {
      try_files \$uri =404;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_param SCRIPT_NAME \$fastcgi_script_name;
      fastcgi_param QUERY_STRING \$query_string;
      fastcgi_param REQUEST_METHOD \$request_method;
      fastcgi_param CONTENT_TYPE \$content_type;
      fastcgi_param CONTENT_LENGTH \$content_length;
      fastcgi_param REQUEST_URI \$request_uri;
      fastcgi_param DOCUMENT_ROOT \$document_root;
      fastcgi_param SERVER_PROTOCOL \$server_protocol;
      fastcgi_param GATEWAY_INTERFACE CGI/1.1;
      fastcgi_param REMOTE_ADDR \$remote_addr;
      fastcgi_param REMOTE_PORT \$remote_port;
      fastcgi_param SERVER_ADDR \$server_addr;
      fastcgi_param SERVER_PORT \$server_port;
      fastcgi_param SERVER_NAME \$server_name;
      fastcgi_param HTTP_HOST ${2:-\$host};
      fastcgi_param REDIRECT_STATUS 200;
      fastcgi_pass unix:$1;
    }
EOF
}

# start_fpm PHP_INI SOCKET: starts php-fpm with PHP_INI and the pools of
# WEB_DIR/conf/php-fpm.conf and waits until SOCKET exists; sets FPM_PID.
start_fpm() {
  PHP_INI_SCAN_DIR= "$PHP_FPM" -c "$1" -y "$WEB_DIR/conf/php-fpm.conf" -F \
    >>"$WEB_DIR/logs/php-fpm.out" 2>&1 &
  FPM_PID=$!
  tries=0
  until [ -S "$2" ]; do
    tries=$((tries + 1))
    [ $tries -lt 150 ] || web_fail "php-fpm did not start"
    sleep 0.1
  done
}

# start_nginx PORT: starts nginx with WEB_DIR/conf/nginx.conf and waits
# until PORT answers; sets NGINX_PID.
start_nginx() {
  "$NGINX" -p "$WEB_DIR/" -c "$WEB_DIR/conf/nginx.conf" -e "$WEB_DIR/logs/nginx-error.log" \
    >>"$WEB_DIR/logs/nginx.out" 2>&1 &
  NGINX_PID=$!
  wait_for_server "$1" "nginx + php-fpm"
}

# start_fpm_nginx PHP_INI: starts php-fpm (pool "site", a unix socket) with
# PHP_INI, and nginx in front of it serving WEB_ROOT as site.test; sets
# NGINX_PORT, FPM_PID and NGINX_PID.
start_fpm_nginx() {
  { fpm_global; fpm_pool site "$WEB_DIR/run/php-fpm.sock"; } >"$WEB_DIR/conf/php-fpm.conf"
  NGINX_PORT=$(free_port 18080)
  {
    nginx_http_head
    cat <<EOF
  server {
    listen 127.0.0.1:$NGINX_PORT backlog=1024;
    server_name site.test;
    root $WEB_ROOT;
EOF
    nginx_php_location "$WEB_DIR/run/php-fpm.sock"
    printf '  }\n}\n'
  } >"$WEB_DIR/conf/nginx.conf"
  start_fpm "$1" "$WEB_DIR/run/php-fpm.sock"
  start_nginx "$NGINX_PORT"
}

# start_apache PHP_DIR: starts Apache with mod_php (prefork, WEB_WORKERS
# children kept alive, PHPIniDir PHP_DIR, which holds php.ini); sets
# APACHE_PORT and APACHE_PID. APACHE_INCLUDE, when set, names a file of
# further configuration (virtual hosts) that the configuration includes.
start_apache() {
  APACHE_PORT=$(free_port 18180)
  cat >"$WEB_DIR/conf/apache.conf" <<EOF
ServerRoot "$WEB_DIR"
ServerName site.test
Listen 127.0.0.1:$APACHE_PORT
ListenBacklog 1024
PidFile $WEB_DIR/run/apache.pid
DefaultRuntimeDir $WEB_DIR/run
Mutex file:$WEB_DIR/run default
ErrorLog $WEB_DIR/logs/apache-error.log
LogLevel warn
LoadModule mpm_prefork_module $APACHE_MODULES/mod_mpm_prefork.so
LoadModule authz_core_module $APACHE_MODULES/mod_authz_core.so
LoadModule php_module $APACHE_MODULES/libphp8.2.so
User www-data
Group www-data
StartServers $WEB_WORKERS
MinSpareServers $WEB_WORKERS
MaxSpareServers $WEB_WORKERS
ServerLimit $WEB_WORKERS
MaxRequestWorkers $WEB_WORKERS
MaxConnectionsPerChild 0
KeepAlive Off
PHPIniDir $1
DocumentRoot $WEB_ROOT
<Directory />
  Require all denied
</Directory>
<Directory $WEB_ROOT>
  Require all granted
</Directory>
<FilesMatch "\.php\$">
  SetHandler application/x-httpd-php
</FilesMatch>
${APACHE_INCLUDE:+Include $APACHE_INCLUDE}
EOF
  # In its own session: at shutdown Apache signals its whole process group,
  # which would otherwise be the caller's.
  PHP_INI_SCAN_DIR= setsid "$APACHE" -f "$WEB_DIR/conf/apache.conf" -DFOREGROUND \
    >>"$WEB_DIR/logs/apache.out" 2>&1 &
  APACHE_PID=$!
  wait_for_server "$APACHE_PORT" "Apache + mod_php"
}

# wait_for_server PORT NAME: waits up to 15 s until PORT answers HTTP.
wait_for_server() {
  tries=0
  until curl -s -o /dev/null "http://127.0.0.1:$1/"; do
    tries=$((tries + 1))
    [ $tries -lt 150 ] || web_fail "$2 did not start on port $1"
    sleep 0.1
  done
}

# stop_server PID...: stops the servers with these pids and waits for them.
stop_server() {
  for pid in "$@"; do
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
}
