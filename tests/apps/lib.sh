# lib.sh: the pieces every application of the workload uses: a private,
# writable copy of a package's directory, the HTTP driver and its counts.
# Sourced by run-apps, not run.
#
# Caller's variables: WEB_DIR (work directory), APPS_HERE (this directory). The driver's state lives in
# WEB_DIR/driver: one cookie jar per application, the last answer's body,
# and one line per request in requests.log ("APP STATUS VERDICT PATH").

APPS_FAILURES=0

# apps_fail MESSAGE...: records one failed check.
apps_fail() {
  echo "FAIL: $*"
  APPS_FAILURES=$((APPS_FAILURES + 1))
}

# private_copy DIR: puts a writable copy of DIR over DIR for the rest of
# this namespace (the machine's DIR is never written), with owner and modes
# kept. DIR must exist.
private_copy() {
  copy=$WEB_DIR/private$1
  rm -rf "$copy"
  mkdir -p "$(dirname "$copy")"
  cp -a "$1" "$copy"
  mount --bind "$copy" "$1"
}

# app_begin APP BASE: the requests that follow go to BASE
# (http://HOST:PORT) with APP's cookie jar.
app_begin() {
  APP=$1 BASE=$2
  mkdir -p "$WEB_DIR/driver"
  : >"$WEB_DIR/driver/cookies-$APP"
}

# page NAME EXPECT MARKER PATH [CURL_ARGS...]: one request to BASE/PATH;
# passes when the status is EXPECT and the answer holds MARKER (a fixed
# string; "-" for none). At most 30 s per request. The body stays in
# WEB_DIR/driver/body for the caller (form_value).
page() {
  name=$1 expect=$2 marker=$3 path=$4
  shift 4
  body=$WEB_DIR/driver/body
  status=$(curl -s -m 30 -o "$body" -w '%{http_code}' -b "$WEB_DIR/driver/cookies-$APP" \
    -c "$WEB_DIR/driver/cookies-$APP" "$@" "$BASE$path") || status=000
  verdict=ok
  if [ "$status" != "$expect" ]; then
    verdict="HTTP $status, not $expect"
  elif [ "$marker" != - ] && ! grep -qF -- "$marker" "$body"; then
    verdict="answer without \"$marker\": $(tr -s ' \n' ' ' <"$body" | head -c 300)"
  fi
  echo "$APP $status $verdict $path" >>"$WEB_DIR/driver/requests.log"
  if [ "$verdict" = ok ]; then
    printf '%-11s %-46s ok (HTTP %s)\n' "$APP" "$name" "$status"
  else
    apps_fail "$APP $name ($path): $verdict"
    cp "$body" "$WEB_DIR/driver/failed-$APPS_FAILURES.html"
  fi
}

# form_value NAME: the value of the first form field NAME (an input's
# value attribute) in the last answer, "" when there is none.
form_value() {
  php -n -r '
    $html = file_get_contents($argv[1]);
    $name = preg_quote($argv[2], "/");
    if (preg_match("/<input[^>]*name=[\"\x27]" . $name . "[\"\x27][^>]*>/i", $html, $m)
        && preg_match("/value=[\"\x27]([^\"\x27]*)/i", $m[0], $v)) {
      echo html_entity_decode($v[1], ENT_QUOTES);
    }' "$WEB_DIR/driver/body" "$1"
}

# body_match REGEX: the first group of the first match of the PCRE REGEX in
# the last answer, "" when none.
body_match() {
  php -n -r 'if (preg_match($argv[2], file_get_contents($argv[1]), $m)) echo $m[1] ?? $m[0];' \
    "$WEB_DIR/driver/body" "$1"
}

# form_post NAME EXPECT MARKER PATH FORM [FIELD=VALUE...]: submits the form
# FORM of the last answer (see form-data.php: its id, name or a text of
# its action) to BASE/PATH as a browser would, with the FIELD=VALUE
# changes; judged like page.
form_post() {
  name=$1 expect=$2 marker=$3 path=$4 form=$5
  shift 5
  if php -n -d extension=dom "$APPS_HERE/form-data.php" "$WEB_DIR/driver/body" "$form" "$@" \
      >"$WEB_DIR/driver/form"; then
    page "$name" "$expect" "$marker" "$path" --data-binary "@$WEB_DIR/driver/form" \
      -H 'Content-Type: application/x-www-form-urlencoded'
  else
    apps_fail "$APP $name: no form $form in the last answer"
  fi
}
