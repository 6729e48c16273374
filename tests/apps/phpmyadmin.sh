# phpmyadmin.sh: phpMyAdmin from Debian's package (code in /usr/share/phpmyadmin,
# configuration in /etc/phpmyadmin, its temporary files in
# /var/lib/phpmyadmin) against the private MariaDB server, logging in with
# cookies as a database user. Sourced by run-apps.

# phpmyadmin_setup: a database user with a database of its own, private
# copies of the configuration and data, and the site's settings in the
# package's conf.d: the server on its loopback port.
phpmyadmin_setup() {
  mariadb_start
  mariadb_sql "CREATE DATABASE shop; CREATE USER 'dba'@'127.0.0.1' IDENTIFIED BY 'dba-secret';
    GRANT ALL ON shop.* TO 'dba'@'127.0.0.1';"
  private_copy /etc/phpmyadmin
  private_copy /var/lib/phpmyadmin
  mkdir -p /etc/phpmyadmin/conf.d /var/lib/phpmyadmin/tmp
  cat >/etc/phpmyadmin/conf.d/site.php <<EOF
<?php
\$cfg['blowfish_secret'] = 'apps-workload-blowfish-secret-0123456789';
\$cfg['Servers'][1]['host'] = '127.0.0.1';
\$cfg['Servers'][1]['port'] = '$DB_PORT';
\$cfg['Servers'][1]['auth_type'] = 'cookie';
\$cfg['Servers'][1]['AllowNoPassword'] = false;
\$cfg['VersionCheck'] = false;
\$cfg['SendErrorReports'] = 'never';
EOF
  chown -R www-data:www-data /var/lib/phpmyadmin
  APP_ROOT=/usr/share/phpmyadmin APP_INDEX=index.php
}

# phpmyadmin_drive: logging in, the server and database screens, a table
# made and filled by SQL, browsed, searched and exported, a CSV import, the
# settings and server screens, logging out.
phpmyadmin_drive() {
  page "login page" 200 "pma_username" "/index.php"
  form_post "login" 302 - "/index.php?route=/" login_form pma_username=dba pma_password=dba-secret server=1
  page "home" 200 "127.0.0.1" "/index.php?route=/"
  token=$(form_value token)
  [ -n "$token" ] || token=$(body_match '/"token":"([0-9a-f]+)"/')
  page "databases" 200 "shop" "/index.php?route=/server/databases"
  page "database structure" 200 "shop" "/index.php?route=/database/structure&db=shop"
  page "table made by SQL" 200 - "/index.php?route=/import" --data-urlencode "db=shop" --data-urlencode "token=$token" \
    --data-urlencode "sql_query=CREATE TABLE orders (id INT PRIMARY KEY AUTO_INCREMENT, customer VARCHAR(80), note TEXT, total DECIMAL(9,2)); INSERT INTO orders (customer, note, total) VALUES ('Ann', 'rush <b>delivery</b>; ring twice', 12.50), ('Bob', 'curl-shaped cake | candles', 30.00);" \
    --data-urlencode "ajax_request=true" --data-urlencode "server=1"
  page "browse the table" 200 "curl-shaped cake" "/index.php?route=/sql&db=shop&table=orders&pos=0"
  page "search form" 200 "criteriaValues" "/index.php?route=/table/search&db=shop&table=orders"
  page "search" 200 "Ann" "/index.php?route=/table/search" --data-urlencode "db=shop" --data-urlencode "table=orders" \
    --data-urlencode "token=$token" --data-urlencode "criteriaColumnNames[0]=customer" \
    --data-urlencode "criteriaColumnOperators[0]=LIKE %...%" --data-urlencode "criteriaValues[0]=An" \
    --data-urlencode "criteriaColumnTypes[0]=varchar(80)" --data-urlencode "columnsToDisplay[]=customer" \
    --data-urlencode "columnsToDisplay[]=note" --data-urlencode "submit=Go" --data-urlencode "ajax_request=true"
  page "SQL query" 200 "Bob" "/index.php?route=/import" --data-urlencode "db=shop" --data-urlencode "token=$token" \
    --data-urlencode "sql_query=SELECT customer, total FROM orders WHERE total > 20" --data-urlencode "ajax_request=true"
  page "table structure" 200 "customer" "/index.php?route=/table/structure&db=shop&table=orders"
  page "export screen" 200 "Export" "/index.php?route=/table/export&db=shop&table=orders"
  page "export as SQL" 200 "INSERT INTO" "/index.php?route=/export" --data-urlencode "db=shop" \
    --data-urlencode "table=orders" --data-urlencode "token=$token" --data-urlencode "export_type=table" \
    --data-urlencode "export_method=quick" --data-urlencode "what=sql" --data-urlencode "output_format=sendit" \
    --data-urlencode "sql_structure_or_data=structure_and_data" --data-urlencode "charset=utf-8" \
    --data-urlencode "compression=none" --data-urlencode "filename_template=@TABLE@" \
    --data-urlencode "sql_include_comments=something" --data-urlencode "sql_type=INSERT"
  printf 'Cid,Carla,"leave at the door",7.25\n' >"$WEB_DIR/orders.csv"
  page "CSV import" 200 - "/index.php?route=/import" -F "db=shop" -F "table=orders" -F "token=$token" \
    -F "import_type=table" -F "format=csv" -F "import_file=@$WEB_DIR/orders.csv;type=text/csv" \
    -F "csv_terminated=," -F "csv_enclosed=\"" -F "csv_escaped=\\" -F "csv_new_line=auto" \
    -F "charset_of_file=utf-8" -F "ajax_request=true"
  page "settings" 200 "Settings" "/index.php?route=/preferences/manage"
  page "server variables" 200 "max connections" "/index.php?route=/server/variables"
  page "server status" 200 "server/status" "/index.php?route=/server/status"
  page "user accounts" 200 - "/index.php?route=/server/privileges"
  page "log out" 302 - "/index.php?route=/logout" --data-urlencode "token=$token"
}
