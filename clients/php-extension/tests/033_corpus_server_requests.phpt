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
    // Benign use.
    ['read of an application file by path', "file_put_contents('{D}/www/data.json', '[]'); if (file_get_contents('{D}/www/data.json') === '[]') touch('{M}');", false],
    ['request body read through php://input', "if (file_get_contents('php://input') === '') touch('{M}');", false],
    ['curl user agent naming a local site', "\$h = curl_init(); curl_setopt(\$h, CURLOPT_USERAGENT, 'Blog/6.1; http://localhost:8080/'); curl_setopt(\$h, CURLOPT_HTTPHEADER, ['Referer: http://127.0.0.1/']); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/curl.so']],
    ['copy of an application file', "file_put_contents('{D}/www/a.txt', 'x'); copy('{D}/www/a.txt', '{M}');", false],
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
pattern database  read of an application file by path              ran
pattern database  request body read through php://input            ran
pattern database  curl user agent naming a local site              ran
pattern database  copy of an application file                      ran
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
rules dump        read of an application file by path              ran
rules dump        request body read through php://input            ran
rules dump        curl user agent naming a local site              ran
rules dump        copy of an application file                      ran