# mediawiki.sh: MediaWiki from Debian's package (code in /usr/share/mediawiki,
# the site in /var/lib/mediawiki, LocalSettings.php in /etc/mediawiki) on
# SQLite, installed with its web installer, thumbnails made with GD. Sourced by run-apps.

# mediawiki_setup: private copies of the site and configuration
# directories; the database directory under WEB_DIR.
mediawiki_setup() {
  private_copy /var/lib/mediawiki
  private_copy /etc/mediawiki
  mkdir -p "$WEB_DIR/mediawiki-db"
  chown www-data:www-data "$WEB_DIR/mediawiki-db" /etc/mediawiki
  APP_ROOT=/var/lib/mediawiki APP_INDEX=index.php
}

# mediawiki_install: the web installer (mw-config) page by page, as an
# administrator's browser goes through it: each page's form submitted with
# the site's answers (a page ignores the fields of the others) and its
# redirect followed, until the installer offers LocalSettings.php; the
# administrator then puts that file in place and adds the site's settings:
# uploads, mail through PHP's mail().
mediawiki_install() {
  page "installer" 200 "page=Language" "/mw-config/index.php" -L
  steps=0
  while [ $steps -lt 12 ] && ! grep -q "localsettings=1" "$WEB_DIR/driver/body"; do
    steps=$((steps + 1))
    action=$(body_match '/<form[^>]*action="([^"]*page=[^"]*)"/' | php -n -r 'echo html_entity_decode(stream_get_contents(STDIN));')
    [ -n "$action" ] || { apps_fail "mediawiki: the installer shows no form (step $steps)"; return 0; }
    php -n -d extension=dom "$APPS_HERE/form-data.php" "$WEB_DIR/driver/body" "page=" uselang=en ContLang=en \
      DBType=sqlite "sqlite_wgSQLiteDataDir=$WEB_DIR/mediawiki-db" sqlite_wgDBname=wiki \
      "config_wgSitename=Team Wiki" config__NamespaceType=site-name config__AdminName=Admin \
      config__AdminPassword=Secret-123-Secret config__AdminPasswordConfirm=Secret-123-Secret \
      config__AdminEmail=owner@site.test config__SkipOptional=skip "submit-continue=Continue" \
      >"$WEB_DIR/driver/form"
    page "installer: ${action##*page=}" 200 - "$action" -L --data-binary "@$WEB_DIR/driver/form" \
      -H 'Content-Type: application/x-www-form-urlencoded'
  done
  page "installer: LocalSettings.php" 200 "wgSitename" "/mw-config/index.php?localsettings=1"
  cp "$WEB_DIR/driver/body" /etc/mediawiki/LocalSettings.php
  cat >>/etc/mediawiki/LocalSettings.php <<SETTINGS
\$wgEnableUploads = true;
\$wgUseImageMagick = false;
\$wgGenerateThumbnailOnParse = true;
\$wgEnableEmail = true;
\$wgEnableUserEmail = true;
\$wgEmailAuthentication = true;
\$wgPasswordSender = "wiki@site.test";
\$wgEmergencyContact = "owner@site.test";
\$wgEnotifUserTalk = true;
\$wgEnotifWatchlist = true;
\$wgCacheDirectory = "$WEB_DIR/mediawiki-db/cache";
SETTINGS
  chmod 0644 /etc/mediawiki/LocalSettings.php
  : >"$WEB_DIR/driver/cookies-$APP"
}

# mediawiki_drive: the main page, logging in, writing, editing and
# searching pages, an upload with its thumbnails, a new account whose
# address is confirmed by mail, a password reset mail, the special pages
# an administrator uses, the API, and the job queue run by its
# maintenance script.
mediawiki_drive() {
  mediawiki_install
  page "main page" 200 "MediaWiki has been installed" "/index.php?title=Main_Page"
  page "login form" 200 "wpLoginToken" "/index.php?title=Special:UserLogin"
  form_post "login" 302 - "/index.php?title=Special:UserLogin" userlogin wpName=Admin \
    wpPassword=Secret-123-Secret "wploginattempt=Log in"
  page "logged in" 200 "Log out" "/index.php?title=Main_Page"

  page "edit a new page" 200 "wpTextbox1" "/index.php?title=Release_plan&action=edit"
  form_post "save the page" 302 - "/index.php?title=Release_plan&action=submit" editform \
    "wpSummary=first plan" "wpSave=Save page" "wpTextbox1=== Spring release ==
The '''spring release''' ships in April. See [[Main Page]] and [https://www.example.org/ the vendor].
{| class=\"wikitable\"
! Item !! Owner
|-
| Docs || Ann
|}
<syntaxhighlight lang=\"php\"><?php echo 'hello';</syntaxhighlight>
[[Category:Plans]]"
  page "show the page" 200 "spring release" "/index.php?title=Release_plan"
  page "upload form" 200 "wpUploadFile" "/index.php?title=Special:Upload"
  token=$(form_value wpEditToken)
  page "upload an image" 302 - "/index.php?title=Special:Upload" -F "wpUploadFile=@$APPS_MEDIA/team.png;type=image/png" \
    -F "wpDestFile=Team.png" -F "wpUploadDescription=The team" -F "wpLicense=" -F "wpEditToken=$token" \
    -F "title=Special:Upload" -F "wpDestFileWarningAck=1" -F "wpSourceType=file" -F "wpUpload=Upload file"
  page "edit it again" 200 "wpTextbox1" "/index.php?title=Release_plan&action=edit"
  form_post "save the change" 302 - "/index.php?title=Release_plan&action=submit" editform \
    "wpSummary=revised" "wpSave=Save page" "wpTextbox1=== Spring release ==
Revised: the '''spring release''' ships in May. [[File:Team.png|thumb|120px|The team]]"
  page "history" 200 "revised" "/index.php?title=Release_plan&action=history"
  page "diff" 200 "ships in May" "/index.php?title=Release_plan&diff=cur&oldid=prev"
  page "search" 200 "Release plan" "/index.php?title=Special:Search&search=spring+release&fulltext=1"

  page "file page" 200 "Team.png" "/index.php?title=File:Team.png"
  page "page with the thumbnail" 200 "120px-Team.png" "/index.php?title=Release_plan"
  page "thumbnail by thumb.php" 200 - "/thumb.php?f=Team.png&width=80"

  page "preferences" 200 "mw-prefs-form" "/index.php?title=Special:Preferences"
  page "recent changes" 200 "Release plan" "/index.php?title=Special:RecentChanges&days=30&limit=50"
  page "special pages" 200 "Special pages" "/index.php?title=Special:SpecialPages"
  page "version" 200 "Installed software" "/index.php?title=Special:Version"
  page "user list" 200 "Admin" "/index.php?title=Special:ListUsers"
  page "user rights" 200 "Admin" "/index.php?title=Special:UserRights&user=Admin"
  page "api: site info" 200 '"sitename":"Team Wiki"' "/api.php?action=query&meta=siteinfo&format=json"
  page "api: page text" 200 "ships in May" "/api.php?action=parse&page=Release_plan&format=json"
  page "log out form" 200 "Do you want to log out" "/index.php?title=Special:UserLogout"
  form_post "log out" 200 "You are now logged out" "/index.php?title=Special:UserLogout" "Special:UserLogout"

  page "account form" 200 "wpCreateaccount" "/index.php?title=Special:CreateAccount"
  form_post "new account: a confirmation mail" 200 "Welcome, Editor" "/index.php?title=Special:CreateAccount" userlogin2 \
    wpName=Editor wpPassword=Editor-Secret-123 retype=Editor-Secret-123 email=editor@site.test \
    "wpCreateaccount=Create your account"
  page "password reset form" 200 "wpUsername" "/index.php?title=Special:PasswordReset"
  form_post "password reset: a mail" 200 "email" "/index.php?title=Special:PasswordReset" "Special:PasswordReset" \
    wpUsername=Editor

  app_php mediawiki /usr/share/mediawiki/maintenance/runJobs.php >"$WEB_DIR/logs/mediawiki-jobs.log" 2>&1 ||
    apps_fail "mediawiki: runJobs.php failed: $(tail -n 3 "$WEB_DIR/logs/mediawiki-jobs.log")"
}
