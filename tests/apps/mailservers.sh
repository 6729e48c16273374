# mailservers.sh: the mail servers a webmail needs, private to the workload:
# Dovecot answering IMAP on 127.0.0.1:143 (its own configuration, runtime
# and mail directories under WEB_DIR; one user with a plain password) and a
# small SMTP sink on 127.0.0.1:587 (smtp-sink.php) that stores every message
# it is given. The workload runs in a network namespace of its own, so the
# standard ports are free and nothing else can reach them. Sourced by
# run-apps.
#
# Sets IMAP_PID and SMTP_PID while they run.

IMAP_PID="" SMTP_PID=""

# mail_servers_start USER PASSWORD MAIL_DIR: starts both servers (once);
# USER logs in with PASSWORD, the SMTP sink stores into MAIL_DIR. Puts one
# message into the user's inbox.
mail_servers_start() {
  [ -z "$IMAP_PID" ] || return 0
  d=$WEB_DIR/dovecot
  mkdir -p "$d/run" "$d/state" "$d/mail"
  chown www-data:www-data "$d/mail"
  printf '%s:{PLAIN}%s\n' "$1" "$2" >"$d/passwd"
  cat >"$d/dovecot.conf" <<EOF
protocols = imap
listen = 127.0.0.1
base_dir = $d/run
state_dir = $d/state
log_path = $WEB_DIR/logs/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 1
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:~/Maildir
passdb {
  driver = passwd-file
  args = $d/passwd
}
userdb {
  driver = static
  args = uid=www-data gid=www-data home=$d/mail/%u
}
namespace inbox {
  inbox = yes
  mailbox Drafts {
    special_use = \\Drafts
    auto = subscribe
  }
  mailbox Sent {
    special_use = \\Sent
    auto = subscribe
  }
  mailbox Trash {
    special_use = \\Trash
    auto = subscribe
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = 143
  }
  inet_listener imaps {
    port = 0
  }
}
EOF
  inbox=$d/mail/$1/Maildir
  mkdir -p "$inbox/new" "$inbox/cur" "$inbox/tmp"
  printf 'From: Bob <bob@site.test>\r\nTo: %s\r\nSubject: Spring release\r\nDate: Mon, 21 Dec 2026 05:00:00 +0000\r\nMessage-ID: <1@site.test>\r\n\r\nThe spring release ships in April.\r\n' \
    "$1" >"$inbox/new/1797800000.M1P1.site"
  chown -R www-data:www-data "$d/mail"
  dovecot -F -c "$d/dovecot.conf" >>"$WEB_DIR/logs/dovecot.out" 2>&1 &
  IMAP_PID=$!
  php -n "$APPS_HERE/smtp-sink.php" 127.0.0.1 587 "$3" >>"$WEB_DIR/logs/smtp-sink.out" 2>&1 &
  SMTP_PID=$!
  tries=0
  until ss -Hltn "sport = :143" | grep -q . && ss -Hltn "sport = :587" | grep -q .; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || web_fail "the mail servers did not start"
    sleep 0.1
  done
}

# mail_servers_stop: stops them if they run.
mail_servers_stop() {
  for pid in $IMAP_PID $SMTP_PID; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $IMAP_PID $SMTP_PID; do wait "$pid" 2>/dev/null || true; done
  IMAP_PID="" SMTP_PID=""
}
