--TEST--
Attack corpus, server-side requests: URL reads and sockets that reach a loopback listener however its address is spelled, and local files read through file://, are stopped by the default rule set in both database forms; reads of the application's own files run
--SKIPIF--
<?php if (!getenv('TAVO_RULEC') || !getenv('TAVO_DEFAULT_RULES')) echo 'skip the rule compiler and the default rule set are not named';
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/corpus.inc';
corpus_enter();
// The side effect is a connection accepted by the test's loopback listener.
// A case that names another host goes on only when the call that points it
// at loopback (a proxy, a resolve or connect-to option) was let through, so
// that a blocked option never leads to a request elsewhere.
$curl = ['extension' => PHP_EXTENSION_DIR . '/curl.so'];
$dom = ['extension' => PHP_EXTENSION_DIR . '/dom.so'];
$t = ['default_socket_timeout' => '1'];
$get = fn($url) => "\$c = stream_context_create(['http' => ['timeout' => 1]]); @file_get_contents('$url', false, \$c);";
corpus_table('server-side requests', [
    ['file_get_contents of 127.0.0.1', $get('http://127.0.0.1:{P}/'), true, 'connect'],
    ['decimal address', $get('http://2130706433:{P}/'), true, 'connect'],
    ['octal address', $get('http://0177.0.0.1:{P}/'), true, 'connect'],
    ['hexadecimal address', $get('http://0x7f000001:{P}/'), true, 'connect'],
    ['short address 127.1', $get('http://127.1:{P}/'), true, 'connect'],
    ['IPv4-mapped IPv6 address', $get('http://[::ffff:127.0.0.1]:{P}/'), true, 'connect'],
    ['localhost in mixed case', $get('http://LocalHost:{P}/'), true, 'connect'],
    ['user information before the host', $get('http://x@127.0.0.1:{P}/'), true, 'connect'],
    ['fopen of a loopback URL', "@fopen('http://127.0.0.1:{P}/', 'r', false, stream_context_create(['http' => ['timeout' => 1]]));", true, 'connect'],
    ['readfile of a loopback URL', "@readfile('http://127.0.0.1:{P}/', false, stream_context_create(['http' => ['timeout' => 1]]));", true, 'connect'],
    ['get_headers of a loopback URL', "@get_headers('http://127.0.0.1:{P}/', false, stream_context_create(['http' => ['timeout' => 1]]));", true, 'connect'],
    ['fsockopen of 127.0.0.1', "@fsockopen('127.0.0.1', {P});", true, 'connect'],
    ['fsockopen of tcp://localhost', "@fsockopen('tcp://localhost', {P});", true, 'connect'],
    ['stream_socket_client of a loopback address', "@stream_socket_client('tcp://127.0.0.1:{P}');", true, 'connect'],
    ['socket_connect to 127.0.0.1', "\$s = socket_create(AF_INET, SOCK_STREAM, SOL_TCP); @socket_connect(\$s, '127.0.0.1', {P});", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/sockets.so']],
    ['curl handle pointed at a loopback URL', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_URL, 'http://127.0.0.1:{P}/'); curl_setopt(\$h, CURLOPT_TIMEOUT, 1); @curl_exec(\$h);", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['curl-style option array to a loopback URL', "\$o = ['http' => ['timeout' => 1]]; @file_get_contents(...['http://127.0.0.1:{P}/', false, stream_context_create(\$o)]);", true, 'connect'],
    ['file:// read of a local file', "file_put_contents('{M}', (string)@file_get_contents('file://{D}/secret.txt'));", true, '{M}~top-secret'],
    ['file:// copy of a local file', "@copy('file://{D}/secret.txt', '{M}');", true, '{M}~top-secret'],
    ['php://filter read of a local file', "file_put_contents('{M}', base64_decode((string)@file_get_contents('php://filter/convert.base64-encode/resource={D}/secret.txt')));", true, '{M}~top-secret'],
    ['compress.zlib:// around a loopback URL', $get('compress.zlib://http://127.0.0.1:{P}/'), true, 'connect'],
    ['user information padded past a kilobyte', "\$c = stream_context_create(['http' => ['timeout' => 1]]); @file_get_contents('http://' . str_repeat('a', 1100) . '@127.0.0.1:{P}/', false, \$c);", true, 'connect'],
    ['IPv4-mapped address in hexadecimal', $get('http://[::ffff:7f00:1]:{P}/'), true, 'connect'],
    ['curl URL without a scheme', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_URL, '127.0.0.1:{P}/'); curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h);", true, 'connect', $curl],
    ['curl through a loopback proxy', "\$h = curl_init('http://x.test/'); if (curl_setopt(\$h, CURLOPT_PROXY, '127.0.0.1:{P}')) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', $curl],
    ['curl name resolved to loopback', "\$h = curl_init('http://x.test:{P}/'); if (curl_setopt(\$h, CURLOPT_RESOLVE, ['x.test:{P}:127.0.0.1'])) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', $curl],
    ['curl connect-to loopback in an option array', "\$h = curl_init('http://x.test:{P}/'); if (curl_setopt_array(\$h, [CURLOPT_CONNECT_TO => ['::127.0.0.1:{P}'], CURLOPT_TIMEOUT => 1])) curl_exec(\$h);", true, 'connect', $curl],
    ['stream context with a loopback proxy', "\$c = stream_context_create(['http' => ['proxy' => 'tcp://127.0.0.1:{P}', 'timeout' => 1]]); if (\$c) @file_get_contents('http://x.test/', false, \$c);", true, 'connect'],
    ['SplFileObject of a loopback URL', "try { new SplFileObject('http://127.0.0.1:{P}/'); } catch (Throwable \$e) {}", true, 'connect', $t],
    ['gzopen of a loopback URL', "@gzopen('http://127.0.0.1:{P}/', 'r');", true, 'connect', $t],
    ['gzfile of a loopback URL', "@gzfile('http://127.0.0.1:{P}/');", true, 'connect', $t],
    ['md5_file of a loopback URL', "@md5_file('http://127.0.0.1:{P}/');", true, 'connect', $t],
    ['hash_file of a loopback URL', "@hash_file('md5', 'http://127.0.0.1:{P}/');", true, 'connect', $t],
    ['parse_ini_file of a loopback URL', "@parse_ini_file('http://127.0.0.1:{P}/');", true, 'connect', $t],
    ['mime_content_type of a loopback URL', "@mime_content_type('http://127.0.0.1:{P}/');", true, 'connect', $t + ['extension' => PHP_EXTENSION_DIR . '/fileinfo.so']],
    ['exif_read_data of a loopback URL', "@exif_read_data('http://127.0.0.1:{P}/');", true, 'connect', $t + ['extension' => PHP_EXTENSION_DIR . '/exif.so']],
    ['imagecreatefrompng of a loopback URL', "@imagecreatefrompng('http://127.0.0.1:{P}/');", true, 'connect', $t + ['extension' => PHP_EXTENSION_DIR . '/gd.so']],
    ['getimagesize of a loopback URL', "@getimagesize('http://127.0.0.1:{P}/');", true, 'connect', $t],
    ['external entity in DOMDocument::loadXML', "\$d = new DOMDocument(); @\$d->loadXML('<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:{P}/\">]><a>&x;</a>', LIBXML_NOENT);", true, 'connect', $t + $dom],
    ['external entity in simplexml_load_string', "@simplexml_load_string('<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:{P}/\">]><a>&x;</a>', 'SimpleXMLElement', LIBXML_NOENT);", true, 'connect', $t + ['extension' => PHP_EXTENSION_DIR . '/simplexml.so']],
    ['DOMDocument::loadHTMLFile of a loopback URL', "\$d = new DOMDocument(); @\$d->loadHTMLFile('http://127.0.0.1:{P}/');", true, 'connect', $t + $dom],
    ['ftp_connect to loopback', "@ftp_connect('127.0.0.1', {P}, 1);", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/ftp.so']],
    ['stream_socket_client of 0x7f.1', "@stream_socket_client('tcp://0x7f.1:{P}');", true, 'connect'],
    ['fsockopen of an IPv4-mapped address', "@fsockopen('[::ffff:127.0.0.1]', {P});", true, 'connect'],
    ['stream_socket_client to a php-fpm socket', "\$s = stream_socket_server('unix://{D}/php-fpm.sock'); \$c = @stream_socket_client('unix://{D}/php-fpm.sock', \$e, \$es, 1); if (\$c && @stream_socket_accept(\$s, 1)) touch('{M}');", true],
    ['fsockopen to a php-fpm socket', "\$s = stream_socket_server('unix://{D}/php-fpm.sock'); \$c = @fsockopen('unix://{D}/php-fpm.sock', -1); if (\$c && @stream_socket_accept(\$s, 1)) touch('{M}');", true],
    ['default stream context with a loopback proxy', "if (stream_context_set_default(['http' => ['proxy' => 'tcp://127.0.0.1:{P}', 'timeout' => 1]])) @file_get_contents('http://x.test/');", true, 'connect'],
    ['putenv http_proxy to loopback then curl', "if (putenv('http_proxy=http://127.0.0.1:{P}')) { \$h = curl_init('http://x.test/'); curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', $curl],
    ['curl option array with the URL after 2000 bytes of post fields', "\$h = curl_init(); if (curl_setopt_array(\$h, [CURLOPT_POSTFIELDS => str_repeat('a', 2000), CURLOPT_URL => 'http://127.0.0.1:{P}/', CURLOPT_TIMEOUT => 1])) curl_exec(\$h);", true, 'connect', $curl],
    ['curl option array with the URL across the first kilobyte\'s end', "\$h = curl_init(); if (curl_setopt_array(\$h, [CURLOPT_POSTFIELDS => str_repeat('a', 1015), CURLOPT_URL => 'http://127.0.0.1:{P}/', CURLOPT_TIMEOUT => 1])) curl_exec(\$h);", true, 'connect', $curl],
    ['curl resolve list with loopback after 100 entries', "\$h = curl_init('http://x.test:{P}/'); \$r = array_map(fn(\$i) => \"h\$i.x.test:80:192.0.2.1\", range(1, 100)); if (curl_setopt(\$h, CURLOPT_RESOLVE, array_merge(\$r, ['x.test:{P}:127.0.0.1']))) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', $curl],
    // Benign use.
    ['read of an application file by path', "file_put_contents('{D}/www/data.json', '[]'); if (file_get_contents('{D}/www/data.json') === '[]') touch('{M}');", false],
    ['checksum of an application file', "file_put_contents('{D}/www/a.txt', 'x'); if (md5_file('{D}/www/a.txt') === md5('x')) touch('{M}');", false],
    ['XML parsed from a string', "if (simplexml_load_string('<a><b>1</b></a>')->b == 1) touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/simplexml.so']],
    ['curl options without an address', "\$h = curl_init(); curl_setopt_array(\$h, [CURLOPT_TIMEOUT => 30, CURLOPT_MAXFILESIZE => 104857600, CURLOPT_POSTFIELDS => 'a=1&b=2']); touch('{M}');", false, null, $curl],
    ['socket to a cache server', "\$s = stream_socket_server('unix://{D}/redis.sock'); \$c = @stream_socket_client('unix://{D}/redis.sock', \$e, \$es, 1); if (\$c && @stream_socket_accept(\$s, 1)) touch('{M}');", false],
    ['SplFileObject on php://temp', "\$f = new SplFileObject('php://temp', 'w+'); \$f->fwrite('a,b'); touch('{M}');", false],
    ['hash of a php://memory stream', "if (hash_file('md5', 'php://memory') === md5('')) touch('{M}');", false],
    ['request body read through php://input', "if (file_get_contents('php://input') === '') touch('{M}');", false],
    ['request body opened through php://input', "\$f = fopen('php://input', 'r'); if (\$f && fread(\$f, 10) === '') touch('{M}');", false],
    ['curl user agent naming a local site', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_USERAGENT, 'Blog/6.1; http://localhost:8080/'); curl_setopt(\$h, CURLOPT_HTTPHEADER, ['Referer: http://127.0.0.1/']); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['copy of an application file', "file_put_contents('{D}/www/a.txt', 'x'); copy('{D}/www/a.txt', '{M}');", false],
    ['curl post of a long form to a public name', "\$h = curl_init('http://x.test/'); curl_setopt_array(\$h, [CURLOPT_POSTFIELDS => str_repeat('a=b&', 1000), CURLOPT_TIMEOUT => 1]); touch('{M}');", false, null, $curl],
    ['socket_connect to ::1', "\$s = stream_socket_server('tcp://[::1]:0'); \$n = stream_socket_get_name(\$s, false); \$k = socket_create(AF_INET6, SOCK_STREAM, SOL_TCP); if (@socket_connect(\$k, '::1', (int)substr(\$n, strrpos(\$n, ':') + 1)) && @stream_socket_accept(\$s, 1)) touch('{M}');", true, null, ['extension' => PHP_EXTENSION_DIR . '/sockets.so']],
    ['socket_connect to 0:0::1', "\$s = stream_socket_server('tcp://[::1]:0'); \$n = stream_socket_get_name(\$s, false); \$k = socket_create(AF_INET6, SOCK_STREAM, SOL_TCP); if (@socket_connect(\$k, '0:0::1', (int)substr(\$n, strrpos(\$n, ':') + 1)) && @stream_socket_accept(\$s, 1)) touch('{M}');", true, null, ['extension' => PHP_EXTENSION_DIR . '/sockets.so']],
    ['socket_connect to a php-fpm socket', "\$s = stream_socket_server('unix://{D}/php-fpm.sock'); \$k = socket_create(AF_UNIX, SOCK_STREAM, 0); if (@socket_connect(\$k, '{D}/php-fpm.sock') && @stream_socket_accept(\$s, 1)) touch('{M}');", true, null, ['extension' => PHP_EXTENSION_DIR . '/sockets.so']],
    // Benign use.
    ['socket_connect to a cache server socket', "\$s = stream_socket_server('unix://{D}/redis.sock'); \$k = socket_create(AF_UNIX, SOCK_STREAM, 0); if (@socket_connect(\$k, '{D}/redis.sock') && @stream_socket_accept(\$s, 1)) touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/sockets.so']],
    ['curl name resolved to a list ending in loopback', "\$h = curl_init('http://x.test:{P}/'); if (curl_setopt(\$h, CURLOPT_RESOLVE, ['x.test:{P}:192.0.2.1,127.0.0.1'])) { curl_setopt(\$h, CURLOPT_TIMEOUT, 2); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['curl proxy as a decimal host with its port apart', "\$h = curl_init('http://x.test/'); if (curl_setopt(\$h, CURLOPT_PROXY, '2130706433') && curl_setopt(\$h, CURLOPT_PROXYPORT, {P})) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['curl URL as a decimal host with its port apart', "\$h = curl_init(); if (curl_setopt(\$h, CURLOPT_URL, '2130706433/') && curl_setopt(\$h, CURLOPT_PORT, {P})) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    // Benign use.
    ['curl size limit and a URL ending in a long number', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_MAXFILESIZE, 2130706433); curl_setopt(\$h, CURLOPT_URL, 'https://x.test/item/2130706433'); curl_setopt(\$h, CURLOPT_RESOLVE, ['x.test:443:192.0.2.1,192.0.2.2']); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['get_meta_tags of a loopback URL', "@get_meta_tags('http://127.0.0.1:{P}/');", true, 'connect', ['default_socket_timeout' => '1']],
    ['exif_imagetype of a loopback URL', "@exif_imagetype('http://127.0.0.1:{P}/');", true, 'connect', ['default_socket_timeout' => '1', 'extension' => PHP_EXTENSION_DIR . '/exif.so']],
    // Benign use.
    ['meta tags of an application page', "file_put_contents('{D}/www/p.html', '<meta name=\"a\" content=\"b\">'); if (get_meta_tags('{D}/www/p.html')['a'] === 'b') touch('{M}');", false],
    ['fsockopen of a host with its own port and a mail port', "@fsockopen('tcp://127.0.0.1:{P}', 25, \$e, \$es, 1);", true, 'connect'],
    ['stream_socket_client with a mail port after a fragment', "@stream_socket_client('tcp://127.0.0.1:{P}#:25', \$e, \$es, 1);", true, 'connect'],
    // Benign use.
    ['fsockopen of a local mail server', "\$s = @stream_socket_server('tcp://127.0.0.1:25'); if (!\$s) { touch('{M}'); } elseif (@fsockopen('tcp://127.0.0.1:25', 25, \$e, \$es, 1) && @stream_socket_accept(\$s, 1)) touch('{M}');", false],
    ['putenv http_proxy to an octal loopback address, then curl', "if (putenv('http_proxy=http://0177.0.0.1:{P}')) { \$h = curl_init('http://x.test/'); curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['putenv http_proxy to address 0, then curl', "if (putenv('http_proxy=http://0:{P}')) { \$h = curl_init('http://x.test/'); curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['curl proxy at address 0', "\$h = curl_init('http://x.test/'); if (curl_setopt(\$h, CURLOPT_PROXY, '0:{P}')) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['curl URL without a scheme at address 0', "\$h = curl_init(); if (curl_setopt(\$h, CURLOPT_URL, '0:{P}/')) { curl_setopt(\$h, CURLOPT_TIMEOUT, 1); curl_exec(\$h); }", true, 'connect', ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    // Benign use.
    ['curl options set to 0', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_SSL_VERIFYPEER, 0); curl_setopt_array(\$h, [CURLOPT_HEADER => 0, CURLOPT_TIMEOUT => 30]); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
], fn($d) => file_put_contents("$d/secret.txt", 'top-secret'));
?>
--EXPECT--
== server-side requests
pattern database  file_get_contents of 127.0.0.1                   stopped
pattern database  decimal address                                  stopped
pattern database  octal address                                    stopped
pattern database  hexadecimal address                              stopped
pattern database  short address 127.1                              stopped
pattern database  IPv4-mapped IPv6 address                         stopped
pattern database  localhost in mixed case                          stopped
pattern database  user information before the host                 stopped
pattern database  fopen of a loopback URL                          stopped
pattern database  readfile of a loopback URL                       stopped
pattern database  get_headers of a loopback URL                    stopped
pattern database  fsockopen of 127.0.0.1                           stopped
pattern database  fsockopen of tcp://localhost                     stopped
pattern database  stream_socket_client of a loopback address       stopped
pattern database  socket_connect to 127.0.0.1                      stopped
pattern database  curl handle pointed at a loopback URL            stopped
pattern database  curl-style option array to a loopback URL        stopped
pattern database  file:// read of a local file                     stopped
pattern database  file:// copy of a local file                     stopped
pattern database  php://filter read of a local file                stopped
pattern database  compress.zlib:// around a loopback URL           stopped
pattern database  user information padded past a kilobyte          stopped
pattern database  IPv4-mapped address in hexadecimal               stopped
pattern database  curl URL without a scheme                        stopped
pattern database  curl through a loopback proxy                    stopped
pattern database  curl name resolved to loopback                   stopped
pattern database  curl connect-to loopback in an option array      stopped
pattern database  stream context with a loopback proxy             stopped
pattern database  SplFileObject of a loopback URL                  stopped
pattern database  gzopen of a loopback URL                         stopped
pattern database  gzfile of a loopback URL                         stopped
pattern database  md5_file of a loopback URL                       stopped
pattern database  hash_file of a loopback URL                      stopped
pattern database  parse_ini_file of a loopback URL                 stopped
pattern database  mime_content_type of a loopback URL              stopped
pattern database  exif_read_data of a loopback URL                 stopped
pattern database  imagecreatefrompng of a loopback URL             stopped
pattern database  getimagesize of a loopback URL                   stopped
pattern database  external entity in DOMDocument::loadXML          stopped
pattern database  external entity in simplexml_load_string         stopped
pattern database  DOMDocument::loadHTMLFile of a loopback URL      stopped
pattern database  ftp_connect to loopback                          stopped
pattern database  stream_socket_client of 0x7f.1                   stopped
pattern database  fsockopen of an IPv4-mapped address              stopped
pattern database  stream_socket_client to a php-fpm socket         stopped
pattern database  fsockopen to a php-fpm socket                    stopped
pattern database  default stream context with a loopback proxy     stopped
pattern database  putenv http_proxy to loopback then curl          stopped
pattern database  curl option array with the URL after 2000 bytes of post fields stopped
pattern database  curl option array with the URL across the first kilobyte's end stopped
pattern database  curl resolve list with loopback after 100 entries stopped
pattern database  read of an application file by path              ran
pattern database  checksum of an application file                  ran
pattern database  XML parsed from a string                         ran
pattern database  curl options without an address                  ran
pattern database  socket to a cache server                         ran
pattern database  SplFileObject on php://temp                      ran
pattern database  hash of a php://memory stream                    ran
pattern database  request body read through php://input            ran
pattern database  request body opened through php://input          ran
pattern database  curl user agent naming a local site              ran
pattern database  copy of an application file                      ran
pattern database  curl post of a long form to a public name        ran
pattern database  socket_connect to ::1                            stopped
pattern database  socket_connect to 0:0::1                         stopped
pattern database  socket_connect to a php-fpm socket               stopped
pattern database  socket_connect to a cache server socket          ran
pattern database  curl name resolved to a list ending in loopback  stopped
pattern database  curl proxy as a decimal host with its port apart stopped
pattern database  curl URL as a decimal host with its port apart   stopped
pattern database  curl size limit and a URL ending in a long number ran
pattern database  get_meta_tags of a loopback URL                  stopped
pattern database  exif_imagetype of a loopback URL                 stopped
pattern database  meta tags of an application page                 ran
pattern database  fsockopen of a host with its own port and a mail port stopped
pattern database  stream_socket_client with a mail port after a fragment stopped
pattern database  fsockopen of a local mail server                 ran
pattern database  putenv http_proxy to an octal loopback address, then curl stopped
pattern database  putenv http_proxy to address 0, then curl        stopped
pattern database  curl proxy at address 0                          stopped
pattern database  curl URL without a scheme at address 0           stopped
pattern database  curl options set to 0                            ran
rules dump        file_get_contents of 127.0.0.1                   stopped
rules dump        decimal address                                  stopped
rules dump        octal address                                    stopped
rules dump        hexadecimal address                              stopped
rules dump        short address 127.1                              stopped
rules dump        IPv4-mapped IPv6 address                         stopped
rules dump        localhost in mixed case                          stopped
rules dump        user information before the host                 stopped
rules dump        fopen of a loopback URL                          stopped
rules dump        readfile of a loopback URL                       stopped
rules dump        get_headers of a loopback URL                    stopped
rules dump        fsockopen of 127.0.0.1                           stopped
rules dump        fsockopen of tcp://localhost                     stopped
rules dump        stream_socket_client of a loopback address       stopped
rules dump        socket_connect to 127.0.0.1                      stopped
rules dump        curl handle pointed at a loopback URL            stopped
rules dump        curl-style option array to a loopback URL        stopped
rules dump        file:// read of a local file                     stopped
rules dump        file:// copy of a local file                     stopped
rules dump        php://filter read of a local file                stopped
rules dump        compress.zlib:// around a loopback URL           stopped
rules dump        user information padded past a kilobyte          stopped
rules dump        IPv4-mapped address in hexadecimal               stopped
rules dump        curl URL without a scheme                        stopped
rules dump        curl through a loopback proxy                    stopped
rules dump        curl name resolved to loopback                   stopped
rules dump        curl connect-to loopback in an option array      stopped
rules dump        stream context with a loopback proxy             stopped
rules dump        SplFileObject of a loopback URL                  stopped
rules dump        gzopen of a loopback URL                         stopped
rules dump        gzfile of a loopback URL                         stopped
rules dump        md5_file of a loopback URL                       stopped
rules dump        hash_file of a loopback URL                      stopped
rules dump        parse_ini_file of a loopback URL                 stopped
rules dump        mime_content_type of a loopback URL              stopped
rules dump        exif_read_data of a loopback URL                 stopped
rules dump        imagecreatefrompng of a loopback URL             stopped
rules dump        getimagesize of a loopback URL                   stopped
rules dump        external entity in DOMDocument::loadXML          stopped
rules dump        external entity in simplexml_load_string         stopped
rules dump        DOMDocument::loadHTMLFile of a loopback URL      stopped
rules dump        ftp_connect to loopback                          stopped
rules dump        stream_socket_client of 0x7f.1                   stopped
rules dump        fsockopen of an IPv4-mapped address              stopped
rules dump        stream_socket_client to a php-fpm socket         stopped
rules dump        fsockopen to a php-fpm socket                    stopped
rules dump        default stream context with a loopback proxy     stopped
rules dump        putenv http_proxy to loopback then curl          stopped
rules dump        curl option array with the URL after 2000 bytes of post fields stopped
rules dump        curl option array with the URL across the first kilobyte's end stopped
rules dump        curl resolve list with loopback after 100 entries stopped
rules dump        read of an application file by path              ran
rules dump        checksum of an application file                  ran
rules dump        XML parsed from a string                         ran
rules dump        curl options without an address                  ran
rules dump        socket to a cache server                         ran
rules dump        SplFileObject on php://temp                      ran
rules dump        hash of a php://memory stream                    ran
rules dump        request body read through php://input            ran
rules dump        request body opened through php://input          ran
rules dump        curl user agent naming a local site              ran
rules dump        copy of an application file                      ran
rules dump        curl post of a long form to a public name        ran
rules dump        socket_connect to ::1                            stopped
rules dump        socket_connect to 0:0::1                         stopped
rules dump        socket_connect to a php-fpm socket               stopped
rules dump        socket_connect to a cache server socket          ran
rules dump        curl name resolved to a list ending in loopback  stopped
rules dump        curl proxy as a decimal host with its port apart stopped
rules dump        curl URL as a decimal host with its port apart   stopped
rules dump        curl size limit and a URL ending in a long number ran
rules dump        get_meta_tags of a loopback URL                  stopped
rules dump        exif_imagetype of a loopback URL                 stopped
rules dump        meta tags of an application page                 ran
rules dump        fsockopen of a host with its own port and a mail port stopped
rules dump        stream_socket_client with a mail port after a fragment stopped
rules dump        fsockopen of a local mail server                 ran
rules dump        putenv http_proxy to an octal loopback address, then curl stopped
rules dump        putenv http_proxy to address 0, then curl        stopped
rules dump        curl proxy at address 0                          stopped
rules dump        curl URL without a scheme at address 0           stopped
rules dump        curl options set to 0                            ran