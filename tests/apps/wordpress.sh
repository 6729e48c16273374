# wordpress.sh: WordPress from Debian's package (code in /usr/share/wordpress,
# wp-content in /var/lib/wordpress, the site's configuration in
# /etc/wordpress/config-HOST.php) on the private MariaDB server, set up by
# its own install wizard. The site is wordpress.test, or the name in
# APPS_WORDPRESS_HOST (localhost: a development install, whose requests to
# itself are requests to the loopback address). Sourced by run-apps.

# wordpress_setup: the database and its user, private copies of the
# configuration and content directories, the site's configuration file as
# the package's README tells an administrator to write it. wp-content is
# served from /var/lib/wordpress as the package's web server configuration
# does, with no PHP run from it.
wordpress_setup() {
  WP_HOST=${APPS_WORDPRESS_HOST:-wordpress.test}
  mariadb_start
  mariadb_sql "CREATE DATABASE wordpress; CREATE USER 'wordpress'@'127.0.0.1' IDENTIFIED BY 'wp-db-secret';
    GRANT ALL ON wordpress.* TO 'wordpress'@'127.0.0.1';"
  private_copy /etc/wordpress
  private_copy /var/lib/wordpress
  cat >"/etc/wordpress/config-$WP_HOST.php" <<EOF
<?php
define('DB_NAME', 'wordpress');
define('DB_USER', 'wordpress');
define('DB_PASSWORD', 'wp-db-secret');
define('DB_HOST', '127.0.0.1:$DB_PORT');
define('WP_CONTENT_DIR', '/var/lib/wordpress/wp-content');
define('FS_METHOD', 'direct');
define('AUTH_KEY', 'apps-workload-auth-key');
define('SECURE_AUTH_KEY', 'apps-workload-secure-auth-key');
define('LOGGED_IN_KEY', 'apps-workload-logged-in-key');
define('NONCE_KEY', 'apps-workload-nonce-key');
define('AUTH_SALT', 'apps-workload-auth-salt');
define('SECURE_AUTH_SALT', 'apps-workload-secure-auth-salt');
define('LOGGED_IN_SALT', 'apps-workload-logged-in-salt');
define('NONCE_SALT', 'apps-workload-nonce-salt');
EOF
  chmod 0640 "/etc/wordpress/config-$WP_HOST.php"
  chgrp www-data "/etc/wordpress/config-$WP_HOST.php"
  mkdir -p /var/lib/wordpress/wp-content/uploads
  chown -R www-data:www-data /var/lib/wordpress/wp-content
  # A plugin and a theme of the site's own, uploaded as zip archives.
  for kind in plugin:team-notes theme:team-theme; do
    (cd "$APPS_HERE/${kind%%:*}" && php -n -d extension=zip -r '$z = new ZipArchive();
      $z->open($argv[1], ZipArchive::CREATE | ZipArchive::OVERWRITE);
      foreach (glob($argv[2] . "/*") as $f) $z->addFile($f, $f);
      $z->close();' "$APPS_MEDIA/${kind#*:}.zip" "${kind#*:}")
  done
  APP_ROOT=/usr/share/wordpress APP_INDEX=index.php APP_HOST_VAR='$http_host'
  APP_NGINX="    location ^~ /wp-content/ { alias /var/lib/wordpress/wp-content/; }"
}

# wp_rest_nonce: the REST API nonce of the last admin page.
wp_rest_nonce() {
  body_match '/createNonceMiddleware\( *"([0-9a-f]+)" *\)/'
}

# wordpress_drive: the install wizard, logging in, the dashboard (its
# cron and site health calls to the site itself), posts written and
# edited through the REST API as the block editor does, an image upload
# with its thumbnails, a visitor's comment (a mail to the owner), search,
# the admin screens, settings saved, a new user (mail), a lost password
# (mail), the plugin screens, a plugin and a theme uploaded as zip
# archives, installed (unpacked into wp-content/upgrade, then moved into
# place) and activated.
wordpress_drive() {
  eval "BASE=http://$WP_HOST:\$PORT_wordpress"
  page "install wizard" 200 "weblog_title" "/wp-admin/install.php?step=1&language="
  page "install: site created" 200 "Success!" "/wp-admin/install.php?step=2" \
    --data-urlencode "weblog_title=Team Blog" --data-urlencode "user_name=owner" \
    --data-urlencode "admin_password=Secret-123-Secret" --data-urlencode "admin_password2=Secret-123-Secret" \
    --data-urlencode "admin_email=owner@site.test" --data-urlencode "blog_public=0" --data-urlencode "language=" \
    --data-urlencode "Submit=Install WordPress"
  page "front page" 200 "Team Blog" "/"
  page "login form" 200 "loginform" "/wp-login.php"
  page "login" 302 - "/wp-login.php" --data-urlencode "log=owner" --data-urlencode "pwd=Secret-123-Secret" \
    --data-urlencode "wp-submit=Log In" --data-urlencode "redirect_to=$BASE/wp-admin/" --data-urlencode "testcookie=1"
  page "dashboard" 200 "Dashboard" "/wp-admin/"
  page "cron run by the site" 200 - "/wp-cron.php?doing_wp_cron=$(date +%s).0000"
  page "site health" 200 "Site Health" "/wp-admin/site-health.php"
  page "site health tests" 200 - "/wp-admin/site-health.php?tab=debug"

  page "new post (block editor)" 200 "createNonceMiddleware" "/wp-admin/post-new.php"
  nonce=$(wp_rest_nonce)
  page "post published" 201 '"status":"publish"' "/index.php?rest_route=/wp/v2/posts" \
    -H "X-WP-Nonce: $nonce" -H "Content-Type: application/json" \
    --data '{"title":"Spring release","status":"publish","content":"<!-- wp:paragraph --><p>The <strong>spring release</strong> ships in April. See <a href=\"https://www.example.org/\">the vendor</a>.</p><!-- /wp:paragraph --><!-- wp:code --><pre class=\"wp-block-code\"><code>&lt;?php echo 1; ?&gt;</code></pre><!-- /wp:code -->"}'
  post_id=$(body_match '/"id":([0-9]+)/')
  page "image uploaded" 201 '"media_type":"image"' "/index.php?rest_route=/wp/v2/media" \
    -H "X-WP-Nonce: $nonce" -H "Content-Disposition: attachment; filename=team.jpg" -H "Content-Type: image/jpeg" \
    --data-binary "@$APPS_MEDIA/team.jpg"
  thumb=$(body_match '/"thumbnail":\{[^}]*"source_url":"([^"]+)"/' | sed 's|\\/|/|g')
  media_id=$(body_match '/"id":([0-9]+)/')
  page "thumbnail served" 200 - "${thumb#$BASE}"
  page "post edited" 200 '"status":"publish"' "/index.php?rest_route=/wp/v2/posts/$post_id" \
    -H "X-WP-Nonce: $nonce" -H "Content-Type: application/json" \
    --data "{\"content\":\"<p>Revised: ships in May.</p><!-- wp:image {\\\"id\\\":$media_id} --><figure class=\\\"wp-block-image\\\"><img src=\\\"$thumb\\\"/></figure><!-- /wp:image -->\",\"featured_media\":$media_id}"
  page "post shown" 200 "ships in May" "/?p=$post_id"
  page "posts list" 200 "Spring release" "/wp-admin/edit.php"
  page "media library" 200 "Media Library" "/wp-admin/upload.php?mode=list"
  page "classic upload screen" 200 "plupload" "/wp-admin/media-new.php"
  page "comments screen" 200 "Comments" "/wp-admin/edit-comments.php"
  page "themes" 200 "Twenty Twenty-Three" "/wp-admin/themes.php"
  page "plugins" 200 "Akismet" "/wp-admin/plugins.php"
  page "plugin activated" 302 - "/wp-admin/plugins.php?action=activate&plugin=akismet%2Fakismet.php&_wpnonce=$(body_match '/action=activate&amp;plugin=akismet%2Fakismet.php&amp;[^"]*_wpnonce=([0-9a-f]+)/')"
  # Debian's package lets no plugin be installed from the site: the screen
  # sends the administrator back.
  page "add plugins" 302 - "/wp-admin/plugin-install.php"
  page "upload plugin form" 200 "pluginzip" "/wp-admin/plugin-install.php?tab=upload"
  page "plugin uploaded and installed" 200 "Plugin installed successfully" "/wp-admin/update.php?action=upload-plugin" \
    -F "_wpnonce=$(form_value _wpnonce)" -F "_wp_http_referer=/wp-admin/plugin-install.php?tab=upload" \
    -F "pluginzip=@$APPS_MEDIA/team-notes.zip;type=application/zip" -F "install-plugin-submit=Install Now"
  page "uploaded plugin activated" 302 - "/wp-admin/plugins.php?action=activate&plugin=team-notes%2Fteam-notes.php&_wpnonce=$(body_match '/action=activate&amp;plugin=team-notes%2Fteam-notes.php&amp;[^"]*_wpnonce=([0-9a-f]+)/')"
  page "uploaded plugin's settings" 200 "team_notes_text" "/wp-admin/options-general.php?page=team-notes"
  page "uploaded plugin's settings saved" 200 "Notes of the week" "/wp-admin/options-general.php?page=team-notes" \
    --data-urlencode "_wpnonce=$(form_value _wpnonce)" --data-urlencode "team_notes_text=Notes of the week"
  page "upload theme form" 200 "themezip" "/wp-admin/theme-install.php?upload"
  page "theme uploaded and installed" 200 "Theme installed successfully" "/wp-admin/update.php?action=upload-theme" \
    -F "_wpnonce=$(form_value _wpnonce)" -F "_wp_http_referer=/wp-admin/theme-install.php?upload" \
    -F "themezip=@$APPS_MEDIA/team-theme.zip;type=application/zip" -F "install-theme-submit=Install Now"
  page "uploaded theme activated" 302 - "/wp-admin/themes.php?action=activate&template=team-theme&stylesheet=team-theme&_wpnonce=$(body_match '/action=activate&(?:amp;|#038;)template=team-theme&(?:amp;|#038;)stylesheet=team-theme&(?:amp;|#038;)_wpnonce=([0-9a-f]+)/')"
  page "front page in the uploaded theme" 200 'class="team-theme"' "/"
  page "updates" 200 "WordPress Updates" "/wp-admin/update-core.php"
  page "tools" 200 "Tools" "/wp-admin/tools.php"
  page "export" 200 "Export" "/wp-admin/export.php"
  page "general settings" 200 "blogname" "/wp-admin/options-general.php"
  form_post "settings saved" 302 - "/wp-admin/options.php" options.php "blogdescription=Notes of the team"
  page "discussion settings" 200 "comments_notify" "/wp-admin/options-discussion.php"
  page "new user form" 200 "createuser" "/wp-admin/user-new.php"
  form_post "new user: a mail to them" 302 - "/wp-admin/user-new.php" createuser user_login=editor \
    email=editor@site.test pass1=Editor-Secret-123-x pass2=Editor-Secret-123-x pw_weak=on role=editor \
    send_user_notification=1 "createuser=Add New User"
  page "users" 200 "editor" "/wp-admin/users.php"
  page "profile" 200 "your-profile" "/wp-admin/profile.php"
  page "dashboard again" 200 "Dashboard" "/wp-admin/"
  page "log out" 302 - "/wp-login.php?action=logout&_wpnonce=$(body_match '/action=logout&(?:amp;|#038;)?_wpnonce=([0-9a-f]+)/')"

  : >"$WEB_DIR/driver/cookies-$APP"
  page "post as a visitor" 200 "Leave a Reply" "/?p=$post_id"
  page "comment: a mail to the owner" 302 - "/wp-comments-post.php" --data-urlencode "comment=Looking forward to it!" \
    --data-urlencode "author=Vera Visitor" --data-urlencode "email=vera@site.test" --data-urlencode "url=" \
    --data-urlencode "comment_post_ID=$post_id" --data-urlencode "comment_parent=0" --data-urlencode "submit=Post Comment"
  page "search" 200 "Spring release" "/?s=spring"
  page "feed" 200 "<rss" "/?feed=rss2"
  page "lost password: a mail" 302 - "/wp-login.php?action=lostpassword" --data-urlencode "user_login=editor" \
    --data-urlencode "redirect_to=" --data-urlencode "wp-submit=Get New Password"
  page "xml-rpc" 200 "methodResponse" "/xmlrpc.php" -H "Content-Type: text/xml" \
    --data '<?xml version="1.0"?><methodCall><methodName>demo.sayHello</methodName></methodCall>'
}
