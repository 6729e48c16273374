# roundcube.sh: Roundcube from Debian's package (code in /usr/share/roundcube,
# the site in /var/lib/roundcube/public_html, configuration in
# /etc/roundcube) on SQLite, with a private Dovecot for IMAP and an SMTP sink
# (mailservers.sh) on the standard loopback ports. Sourced by run-apps.

# roundcube_setup: private copies of the configuration and site, the
# database made from the package's schema, logs and temporary files under
# WEB_DIR, the mail servers with one user and a message in the inbox.
roundcube_setup() {
  mail_servers_start ann@site.test Secret-123 "$WEB_DIR/mail/roundcube"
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
\$config['smtp_user'] = '';
\$config['smtp_pass'] = '';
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

# rc_token: the request token of the last page.
rc_token() {
  body_match '/"request_token":"([^"]+)"/'
}

# roundcube_drive: the login page and its resources, a wrong password, a
# login, the inbox, a message read and searched, a message written and sent
# (through the SMTP sink), preferences saved, a contact added, the settings
# screens, log out, the installer (switched off).
roundcube_drive() {
  page "login page" 200 "rcmloginuser" "/"
  page "skin style sheet" 200 - "/skins/elastic/styles/styles.min.css"
  page "program script" 200 - "/program/js/app.min.js"
  token=$(form_value _token)
  page "wrong password" 401 "rcmloginuser" "/?_task=login" --data-urlencode "_token=$token" \
    --data-urlencode "_task=login" --data-urlencode "_action=login" --data-urlencode "_timezone=Europe/Berlin" \
    --data-urlencode "_url=" --data-urlencode "_user=ann@site.test" --data-urlencode "_pass=wrong"
  token=$(form_value _token)
  page "login" 302 - "/?_task=login" --data-urlencode "_token=$token" \
    --data-urlencode "_task=login" --data-urlencode "_action=login" --data-urlencode "_timezone=Europe/Berlin" \
    --data-urlencode "_url=" --data-urlencode "_user=ann@site.test" --data-urlencode "_pass=Secret-123"
  page "inbox" 200 "messagelist" "/?_task=mail&_mbox=INBOX"
  token=$(rc_token)
  page "message list" 200 "Spring release" "/?_task=mail&_action=list&_mbox=INBOX&_remote=1" \
    -H "X-Roundcube-Request: $token"
  page "message read" 200 "ships in April" "/?_task=mail&_action=show&_uid=1&_mbox=INBOX"
  page "search" 200 "Spring release" "/?_task=mail&_action=search&_q=spring&_headers=text&_mbox=INBOX&_remote=1" \
    -H "X-Roundcube-Request: $token"
  page "compose" 200 "compose-subject" "/?_task=mail&_action=compose" -L
  form_post "message sent" 200 "sent_successfully" "/?_task=mail" form "_to=bob@site.test, Carol <carol@site.test>" \
    "_cc=" "_subject=Re: Spring release" "_message=April is fine. See https://www.example.org/ for the plan.

Ann" "_is_html=0"
  page "sent folder" 200 "Re: Spring release" "/?_task=mail&_action=list&_mbox=Sent&_remote=1" \
    -H "X-Roundcube-Request: $token"
  page "preferences" 200 "form" "/?_task=settings&_action=edit-prefs&_section=general&_framed=1"
  form_post "preferences saved" 200 "Successfully saved" "/?_task=settings" form "_pretty_date=1"
  page "identities" 200 "ann@site.test" "/?_task=settings&_action=identities"
  page "folders" 200 "Sent" "/?_task=settings&_action=folders"
  page "address book" 200 "addressbook" "/?_task=addressbook"
  token=$(rc_token)
  page "new contact form" 200 "form" "/?_task=addressbook&_action=add&_source=0&_framed=1"
  form_post "contact saved" 200 "Successfully saved" "/?_task=addressbook" editform "_firstname=Bob" \
    "_surname=Builder" "_email[]=bob@site.test"
  page "log out" 200 "rcmloginuser" "/?_task=logout&_token=$token"
  page "installer switched off" 404 - "/installer/"
}
