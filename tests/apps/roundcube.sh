# roundcube.sh: Roundcube from Debian's package (code in /usr/share/roundcube,
# the site in /var/lib/roundcube/public_html, configuration in
# /etc/roundcube) on SQLite. No IMAP server runs: the login page, a failed
# login (the IMAP connection refused), the static resources and the
# installer's refusal are what a visitor reaches. Sourced by run-apps.

# roundcube_setup: private copies of the configuration and site, the
# database made from the package's schema, logs and temporary files under
# WEB_DIR.
roundcube_setup() {
  private_copy /etc/roundcube
  private_copy /var/lib/roundcube
  db=$WEB_DIR/roundcube
  mkdir -p "$db/logs" "$db/temp"
  php -n -d extension=pdo -d extension=pdo_sqlite -r '$pdo = new PDO("sqlite:" . $argv[1]);
    $pdo->exec(file_get_contents($argv[2]));' "$db/roundcube.db" /usr/share/roundcube/SQL/sqlite.initial.sql
  chown -R www-data:www-data "$db"
  cat >/etc/roundcube/config.inc.php <<EOF
<?php
\$config = [];
\$config['db_dsnw'] = 'sqlite:///$db/roundcube.db?mode=0640';
\$config['imap_host'] = ['localhost:143'];
\$config['smtp_host'] = 'localhost:587';
\$config['smtp_user'] = '%u';
\$config['smtp_pass'] = '%p';
\$config['log_dir'] = '$db/logs/';
\$config['temp_dir'] = '$db/temp/';
\$config['des_key'] = 'apps-workload-des-key-24b';
\$config['product_name'] = 'Team Mail';
\$config['plugins'] = ['archive', 'zipdownload'];
\$config['skin'] = 'elastic';
\$config['enable_spellcheck'] = false;
EOF
  APP_ROOT=/var/lib/roundcube/public_html APP_INDEX=index.php
}

# roundcube_drive: the login page and its resources, a login the IMAP
# server (absent) refuses, the installer (switched off), the about page.
roundcube_drive() {
  page "login page" 200 "rcmloginuser" "/"
  page "login page, by its task" 200 "rcmloginuser" "/?_task=login"
  token=$(form_value _token)
  page "login refused: no IMAP server" 401 "rcmloginuser" "/?_task=login" --data-urlencode "_token=$token" \
    --data-urlencode "_task=login" --data-urlencode "_action=login" --data-urlencode "_timezone=Europe/Berlin" \
    --data-urlencode "_url=" --data-urlencode "_user=ann@site.test" --data-urlencode "_pass=Secret-123"
  page "skin style sheet" 200 - "/skins/elastic/styles/styles.min.css"
  page "program script" 200 - "/program/js/app.min.js"
  page "keep-alive without a session" 200 - "/?_task=mail&_action=keep-alive&_remote=1"
  page "mail without a session: the login" 200 "rcmloginuser" "/?_task=mail&_mbox=INBOX"
  page "settings without a session: the login" 200 "rcmloginuser" "/?_task=settings&_action=preferences"
  page "installer switched off" 404 - "/installer/"
}
