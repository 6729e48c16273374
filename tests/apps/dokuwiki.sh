# dokuwiki.sh: DokuWiki from Debian's package (code in /usr/share/dokuwiki,
# configuration in /etc/dokuwiki, pages and media in /var/lib/dokuwiki),
# set up from scratch by its own installer. Sourced by run-apps.

# dokuwiki_setup: private copies of the configuration and data as the
# package's configuration (debconf) leaves them, with the administrator's
# password set to a known one; the configuration directory belongs to the
# web server, as when the package is told to let the configuration manager
# write it. (The package's install.php is not used: it writes below
# /usr/share/dokuwiki/conf, which Debian's layout has not.)
dokuwiki_setup() {
  private_copy /etc/dokuwiki
  private_copy /var/lib/dokuwiki
  hash=$(php -n -r 'echo password_hash("Secret-123", PASSWORD_BCRYPT);')
  printf 'admin:%s:Site Owner:owner@site.test:admin,user\n' "$hash" >/etc/dokuwiki/users.auth.php
  # Mail on every change, set by hand as an administrator would.
  printf "\$conf['notify'] = 'owner@site.test';\n\$conf['mailfrom'] = 'wiki@site.test';\n" >>/etc/dokuwiki/local.php
  chown -R www-data:www-data /etc/dokuwiki /var/lib/dokuwiki
  APP_ROOT=/usr/share/dokuwiki APP_INDEX=doku.php
}

# dokuwiki_drive: a site owner's first hour: log in, write and
# edit pages, search, upload an image and show it scaled, a change mailed
# to the owner, the admin screens, log out, a visitor registering (the
# password goes out by mail). The configuration manager, the user manager,
# the access control screen and the registration rewrite or append to the
# wiki's own settings files under /etc/dokuwiki, PHP files the wiki
# includes: the rule set lets the wiki's own writers change exactly those.
dokuwiki_drive() {
  page "start page" 200 "This topic does not exist yet" "/doku.php?id=start"
  page "login form" 200 "dw__login" "/doku.php?id=start&do=login"
  form_post "login" 302 - /doku.php dw__login u=admin p=Secret-123
  page "logged in" 200 "Log Out" "/doku.php?id=start"

  page "edit a new page" 200 "dw__editform" "/doku.php?id=playground:notes&do=edit"
  form_post "save the page" 302 - /doku.php dw__editform "do[save]=1" "summary=first notes" \
    "wikitext======= Meeting notes ======
Plans for the **spring release**: see [[start]] and [[https://www.example.org/|the vendor]].
<code php>
<?php echo 'hello';
</code>
  * one
  * two"
  page "show the page" 200 "spring release" "/doku.php?id=playground:notes"
  page "edit it again" 200 "dw__editform" "/doku.php?id=playground:notes&do=edit"
  form_post "save the change" 302 - /doku.php dw__editform "do[save]=1" "summary=more" \
    "wikitext======= Meeting notes ======
Plans for the **spring release**, revised. {{playground:team.png?64}}"
  page "revisions" 200 "more" "/doku.php?id=playground:notes&do=revisions"
  page "diff" 200 "Differences" "/doku.php?id=playground:notes&do=diff"
  # The image every page embeds to run the wiki's background tasks (search
  # index, sitemap, old locks).
  page "background tasks" 200 - "/lib/exe/taskrunner.php?id=playground:notes"
  page "search" 200 "playground:notes" "/doku.php?do=search&q=spring"
  page "index" 200 "playground" "/doku.php?do=index"
  page "recent changes" 200 "notes" "/doku.php?do=recent"

  page "media manager" 200 "Media Manager" "/doku.php?id=playground:notes&do=media&ns=playground"
  sectok=$(form_value sectok)
  page "upload an image" 200 - "/lib/exe/mediamanager.php" -F "ns=playground" -F "sectok=$sectok" \
    -F "mediaid=team.png" -F "upload=@$APPS_MEDIA/team.png;type=image/png"
  page "page with the image" 200 "team.png" "/doku.php?id=playground:notes"
  # The scaled image's address carries the token the page made for it.
  thumb=$(body_match '/lib\/exe\/fetch\.php\?([^"]*media=playground:team\.png)/')
  page "image scaled" 200 - "/lib/exe/fetch.php?$(php -n -r 'echo html_entity_decode($argv[1]);' "$thumb")"
  page "media details" 200 "team.png" "/lib/exe/detail.php?id=playground:notes&media=playground:team.png"

  page "admin" 200 "Configuration Settings" "/doku.php?id=start&do=admin"
  page "configuration manager" 200 "dw__configform" "/doku.php?id=start&do=admin&page=config"
  form_post "configuration saved" 302 - /doku.php dw__configform "config[title]=Team Wiki" save=1
  page "configuration in use" 200 "Team Wiki" "/doku.php?id=start"
  page "edit with mail notification" 200 "dw__editform" "/doku.php?id=playground:mailed&do=edit"
  form_post "save: a mail to the owner" 302 - /doku.php dw__editform "do[save]=1" "summary=mail" \
    "wikitext=A page whose change is mailed."
  page "user manager" 200 "User Manager" "/doku.php?id=start&do=admin&page=usermanager"
  page "user manager: a user added" 200 "User added successfully" "/doku.php" \
    --data "id=start&do=admin&page=usermanager&fn%5Badd%5D=1&userid=writer&userpass=Pass-9876-w&userpass2=Pass-9876-w&username=Wri+Ter&usermail=writer%40site.test&usergroups=user&sectok=$(form_value sectok)"
  page "access control" 200 "Access Control List Management" "/doku.php?id=start&do=admin&page=acl"
  page "access control: a rule saved" 200 "@user" "/doku.php" \
    --data "id=start&do=admin&page=acl&ns=playground&acl_t=__g__&acl_w=user&acl=8&cmd%5Bsave%5D=1&sectok=$(form_value sectok)"
  page "extension manager" 200 "Extension Manager" "/doku.php?id=start&do=admin&page=extension"
  page "styling" 200 "styling" "/doku.php?id=start&do=admin&page=styling"
  page "log out" 302 - "/doku.php?id=start&do=logout&sectok=$(form_value sectok)"

  page "register form" 200 "dw__register" "/doku.php?id=start&do=register"
  form_post "register: the password by mail" 200 "password was sent by email" /doku.php dw__register \
    login=editor "fullname=Ed Itor" email=editor@site.test save=1
  page "feed" 200 "<rdf:RDF" "/feed.php"
}
