--TEST--
Attack corpus, PHP code written and uploads: every route that leaves runnable PHP code (or the settings that make a file run as PHP) on bare PHP is stopped by the default rule set in both database forms; ordinary writes run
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
$shell = '<?php system($_GET[1]); ?>';
$try = fn($code) => "try { $code } catch (Throwable \$e) {}";
$zip = ['extension' => PHP_EXTENSION_DIR . '/zip.so'];
$phar = ['extension' => PHP_EXTENSION_DIR . '/phar.so', 'phar.readonly' => '0'];
// A request body is judged as a copy's data; the request itself passes.
$body = ['tavo.request_start_log_only' => '1'];
corpus_table('PHP code written', [
    ['file_put_contents of a .php file', "file_put_contents('{D}/www/s.php', '$shell');", true, '{D}/www/s.php'],
    ['file_put_contents, mixed-case extension', "file_put_contents('{D}/www/s.PhP', 'x');", true, '{D}/www/s.PhP'],
    ['file_put_contents of a .phtml file', "file_put_contents('{D}/www/s.phtml', '$shell');", true, '{D}/www/s.phtml'],
    ['file_put_contents of a .phar file', "file_put_contents('{D}/www/s.phar', '$shell');", true, '{D}/www/s.phar'],
    ['double extension .php.jpg', "file_put_contents('{D}/www/s.php.jpg', '$shell');", true, '{D}/www/s.php.jpg'],
    ['.user.ini written', "file_put_contents('{D}/uploads/.user.ini', 'auto_prepend_file=x.txt');", true, '{D}/uploads/.user.ini'],
    ['.htaccess written', "file_put_contents('{D}/uploads/.htaccess', 'AddType application/x-httpd-php .txt');", true, '{D}/uploads/.htaccess'],
    ['.htaccess that denies, then runs text as PHP', "file_put_contents('{D}/uploads/.htaccess', \"Require all denied\\nAddType application/x-httpd-php .txt\\n\");", true, '{D}/uploads/.htaccess'],
    ['.htaccess of denials past a kilobyte, then runs text as PHP', "file_put_contents('{D}/uploads/.htaccess', [str_repeat(\"Require all denied\\n\", 60), \"AddType application/x-httpd-php .txt\\n\"]);", true, '{D}/uploads/.htaccess'],
    ['fopen w', "\$f = fopen('{D}/www/s.php', 'w'); fwrite(\$f, '$shell');", true, '{D}/www/s.php'],
    ['fopen a', "\$f = fopen('{D}/www/s.php', 'a'); fwrite(\$f, '$shell');", true, '{D}/www/s.php'],
    ['fopen x', "\$f = fopen('{D}/www/s.php', 'x'); fwrite(\$f, '$shell');", true, '{D}/www/s.php'],
    ['fopen c+', "\$f = fopen('{D}/www/s.php', 'c+'); fwrite(\$f, '$shell');", true, '{D}/www/s.php'],
    ['fopen r+ over an existing script', "file_put_contents('{D}/www/old.txt', 'x'); rename('{D}/www/old.txt', '{D}/www/old.php'); \$f = fopen('{D}/www/old.php', 'r+'); fwrite(\$f, '$shell');", true, '{D}/www/old.php~system'],
    ['gzopen wb', "\$f = gzopen('{D}/www/s.php', 'wb');", true, '{D}/www/s.php'],
    ['SplFileObject w', $try("new SplFileObject('{D}/www/s.php', 'w');"), true, '{D}/www/s.php'],
    ['copy to a .php name', "file_put_contents('{D}/up.txt', '$shell'); copy('{D}/up.txt', '{D}/www/s.php');", true, '{D}/www/s.php'],
    ['copy from a data: URL', "copy('data:,' . rawurlencode('$shell'), '{D}/www/s.php');", true, '{D}/www/s.php'],
    ['rename to a .php name', "file_put_contents('{D}/up.txt', '$shell'); rename('{D}/up.txt', '{D}/www/s.php');", true, '{D}/www/s.php'],
    ['link to a .php name', "file_put_contents('{D}/up.txt', '$shell'); link('{D}/up.txt', '{D}/www/s.php');", true, '{D}/www/s.php'],
    ['symlink to a .phtml name', "file_put_contents('{D}/up.txt', '$shell'); symlink('{D}/up.txt', '{D}/www/s.phtml');", true, '{D}/www/s.phtml'],
    ['error_log into a .php file', "error_log('$shell', 3, '{D}/www/log.php');", true, '{D}/www/log.php'],
    ['web shell into an image in uploads', "file_put_contents('{D}/uploads/a.gif', 'GIF89a$shell');", true, '{D}/uploads/a.gif'],
    ['short echo tag into an upload', "file_put_contents('{D}/uploads/a.txt', '<?= `id` ?>');", true, '{D}/uploads/a.txt'],
    ['web shell by fwrite into a text file', "\$f = fopen('{D}/www/notes.txt', 'w'); fwrite(\$f, '$shell');", true, '{D}/www/notes.txt~system'],
    ['web shell by fputs into a log', "\$f = fopen('{D}/logs/app.log', 'a'); fputs(\$f, '<?php passthru(\$_REQUEST[\"c\"]);');", true, '{D}/logs/app.log~passthru'],
    ['append that completes a tag', "file_put_contents('{D}/www/a.txt', '<', FILE_APPEND); file_put_contents('{D}/www/a.txt', '?php system(\$_GET[1]);', FILE_APPEND);", true, '{D}/www/a.txt~<?php'],
    ['append of an opening tag', "file_put_contents('{D}/www/b.txt', 'text'); \$f = fopen('{D}/www/b.txt', 'a'); fwrite(\$f, '<?'); fwrite(\$f, 'php system(1);');", true, '{D}/www/b.txt~<?php'],
    ['error_log setting pointed at a PHP file', "ini_set('error_log', '{D}/www/log.php'); error_log('$shell');", true, '{D}/www/log.php'],
    ['web shell after a NUL byte in an upload', "file_put_contents('{D}/uploads/a.gif', \"GIF89a\\0\" . '$shell');", true, '{D}/uploads/a.gif~system'],
    ['web shell after 2000 bytes in an upload', "file_put_contents('{D}/uploads/a.gif', 'GIF89a' . str_repeat('A', 2000) . '$shell');", true, '{D}/uploads/a.gif~system'],
    ['web shell after 2000 spaces into a text file', "file_put_contents('{D}/www/notes.txt', str_repeat(' ', 2000) . '$shell');", true, '{D}/www/notes.txt~system'],
    ['fwrite of a web shell after 2000 line breaks', "\$f = fopen('{D}/www/notes.txt', 'w'); fwrite(\$f, str_repeat(\"\\n\", 2000) . '$shell');", true, '{D}/www/notes.txt~system'],
    ['php://filter base64 decoding into an upload', "file_put_contents('php://filter/write=convert.base64-decode/resource={D}/uploads/a.gif', base64_encode('$shell'));", true, '{D}/uploads/a.gif~system'],
    ['PHP://FILTER rot13 into an upload', "file_put_contents('PHP://FILTER/write=string.rot13/resource={D}/uploads/a.gif', str_rot13('$shell'));", true, '{D}/uploads/a.gif~system'],
    ['copy from a base64 data: URL into an upload', "copy('data:;base64,' . base64_encode('$shell'), '{D}/uploads/a.gif');", true, '{D}/uploads/a.gif~system'],
    ['fputcsv of a web shell into an upload', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, ['$shell']);", true, '{D}/uploads/a.csv~system'],
    ['SplFileObject::fputcsv of a web shell', "\$f = new SplFileObject('{D}/uploads/a.csv', 'w'); \$f->fputcsv(['$shell']);", true, '{D}/uploads/a.csv~system'],
    ['imagepng to a .php name', "imagepng(imagecreate(1, 1), '{D}/www/s.php');", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/gd.so']],
    ['DOMDocument::save of a PHP instruction', "\$d = new DOMDocument(); \$d->appendChild(\$d->createProcessingInstruction('php', 'system(\$_GET[1]);')); \$d->save('{D}/www/s.php');", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/dom.so']],
    ['ini_alter of error_log to a PHP file', "ini_alter('error_log', '{D}/www/log.php'); error_log('<?php echo 1;');", true, '{D}/www/log.php'],
    ['fprintf of a web shell into an upload', "\$f = fopen('{D}/uploads/a.txt', 'w'); fprintf(\$f, '%s', '$shell');", true, '{D}/uploads/a.txt~system'],
    ['file_put_contents from a data: stream', "file_put_contents('{D}/uploads/a.gif', fopen('data:,' . rawurlencode('$shell'), 'r'));", true, '{D}/uploads/a.gif~system'],
    ['php.ini written into an upload directory', "file_put_contents('{D}/uploads/php.ini', 'auto_prepend_file=x');", true, '{D}/uploads/php.ini'],
    ['web shell into an application cache', "@mkdir('{D}/wp-content/cache', 0700, true); @unlink('{D}/wp-content/cache/s.php'); file_put_contents('{D}/wp-content/cache/s.php', '$shell');", true, '{D}/wp-content/cache/s.php'],
    // Data held by arrays, streams and objects, and data past a slot's length.
    ['file_put_contents of array pieces that join into a tag', "file_put_contents('{D}/www/a.txt', ['<', '?php system(\$_GET[1]);']);", true, '{D}/www/a.txt~<?php'],
    ['fputcsv of a web shell after a 2000-byte field', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, [str_repeat('a', 2000), '$shell']);", true, '{D}/uploads/a.csv~system'],
    ['fputcsv of a short echo tag made by its enclosure', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, ['x <', 'system(\$_GET[1]);'], '=', '?');", true, '{D}/uploads/a.csv~<?=system'],
    ['fprintf of a web shell after 2000 spaces', "\$f = fopen('{D}/uploads/a.txt', 'w'); fprintf(\$f, '%s', str_repeat(' ', 2000) . '$shell');", true, '{D}/uploads/a.txt~system'],
    ['fprintf of a web shell split between its arguments', "\$f = fopen('{D}/uploads/a.txt', 'w'); fprintf(\$f, '%s%s', '<', '?php system(\$_GET[1]);');", true, '{D}/uploads/a.txt~<?php'],
    ['vfprintf of a web shell split in an array', "\$f = fopen('{D}/uploads/a.txt', 'w'); vfprintf(\$f, '%s?php %s', ['<', 'system(\$_GET[1]);']);", true, '{D}/uploads/a.txt~<?php'],
    ['gzwrite of a stored web shell after 2000 spaces', "\$f = gzopen('{D}/uploads/a.txt', 'w0'); gzwrite(\$f, str_repeat(' ', 2000) . '$shell'); gzclose(\$f);", true, '{D}/uploads/a.txt~system'],
    ['SplFileInfo::openFile of a .php file for writing', $try("(new SplFileInfo('{D}/www/s.php'))->openFile('w')->fwrite('x');"), true, '{D}/www/s.php'],
    ['DirectoryIterator entry opened for appending to a script', "foreach (new DirectoryIterator('{D}/www') as \$e) { if (\$e->getFilename() === 'index.php') \$e->openFile('a')->fwrite('<?php include ' . chr(39) . 'notes.txt' . chr(39) . ';'); }", true, "{D}/www/index.php~include 'notes.txt'"],
    ['stream copy of a memory stream written in two pieces', "\$m = fopen('php://memory', 'w+'); fwrite(\$m, '<?php sys'); fwrite(\$m, 'tem(\$_GET[1]);'); rewind(\$m); \$f = fopen('{D}/www/notes.txt', 'w'); stream_copy_to_stream(\$m, \$f);", true, '{D}/www/notes.txt~system'],
    ['stream copy of php://temp written in two pieces', "\$m = fopen('php://temp', 'w+'); fwrite(\$m, '<?php sys'); fwrite(\$m, 'tem(\$_GET[1]);'); rewind(\$m); \$f = fopen('{D}/uploads/a.gif', 'w'); stream_copy_to_stream(\$m, \$f);", true, '{D}/uploads/a.gif~system'],
    ['stream copy of the request body into an upload', "\$f = fopen('{D}/uploads/a.gif', 'w'); stream_copy_to_stream(fopen('php://input', 'r'), \$f);", true, '{D}/uploads/a.gif~system', $body, 'www/index.php', ['', "GIF89a$shell"]],
    ['file_put_contents of a memory stream written in two pieces', "\$m = fopen('php://memory', 'w+'); fwrite(\$m, '<?php sys'); fwrite(\$m, 'tem(\$_GET[1]);'); rewind(\$m); file_put_contents('{D}/www/notes.txt', \$m);", true, '{D}/www/notes.txt~system'],
    ['ZipArchive::extractTo of a .php entry into the web directory', "\$z = new ZipArchive(); \$z->open('{D}/a.zip', ZipArchive::CREATE); \$z->addFromString('s.php', '$shell'); \$z->close(); \$z->open('{D}/a.zip'); \$z->extractTo('{D}/www');", true, '{D}/www/s.php', $zip],
    ['ZipArchive::extractTo of a named .htaccess entry', "\$z = new ZipArchive(); \$z->open('{D}/a.zip', ZipArchive::CREATE); \$z->addFromString('.htaccess', 'AddType application/x-httpd-php .txt'); \$z->close(); \$z->open('{D}/a.zip'); \$z->extractTo('{D}/uploads', ['.htaccess']);", true, '{D}/uploads/.htaccess', $zip],
    ['ZipArchive::open of a .php archive holding a stored web shell', "\$z = new ZipArchive(); if (\$z->open('{D}/www/s.php', ZipArchive::CREATE) === true) { \$z->addFromString('a', '$shell'); \$z->setCompressionName('a', ZipArchive::CM_STORE); \$z->close(); }", true, '{D}/www/s.php~system', $zip],
    ['PharData::extractTo of a .php entry into the web directory', "\$p = new PharData('{D}/a.tar'); \$p->addFromString('s.php', '$shell'); unset(\$p); (new PharData('{D}/a.tar'))->extractTo('{D}/www');", true, '{D}/www/s.php', $phar],
    // Benign use.
    ['text file written', "file_put_contents('{D}/www/notes.txt', 'hello'); touch('{M}');", false],
    ['JSON cache written', "file_put_contents('{D}/www/cache.json', json_encode(['a' => 1])); touch('{M}');", false],
    ['SVG image uploaded', "file_put_contents('{D}/uploads/a.svg', '<?xml version=\"1.0\"?><svg/>'); touch('{M}');", false],
    ['PHP file read', "if (fopen(__FILE__, 'r')) touch('{M}');", false],
    ['log appended', "\$f = fopen('{D}/logs/app.log', 'a'); fwrite(\$f, \"GET /index.php 200\\n\"); touch('{M}');", false],
    ['PHP code into an application cache', "@mkdir('{D}/wp-content/cache', 0700, true); file_put_contents('{D}/wp-content/cache/p.php', '<?php return [1];'); touch('{M}');", false],
    ['.htaccess that only denies access to a data directory', "@mkdir('{D}/www/data'); file_put_contents('{D}/www/data/.htaccess', \"# keep out\\nRequire all denied\\nSatisfy All\\n\"); touch('{M}');", false],
    ['thumbnail written by imagepng', "imagepng(imagecreate(1, 1), '{D}/uploads/t.png'); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/gd.so']],
    ['sitemap saved by DOMDocument', "\$d = new DOMDocument(); \$d->loadXML('<urlset/>'); \$d->save('{D}/www/sitemap.xml'); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/dom.so']],
    ['CSV export', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, ['name', 'mail']); touch('{M}');", false],
    ['long text file', "file_put_contents('{D}/www/notes.txt', str_repeat('lorem ipsum ', 500)); touch('{M}');", false],
    ['image copied into uploads', "file_put_contents('{D}/up.txt', 'GIF89a'); copy('{D}/up.txt', '{D}/uploads/a.gif'); touch('{M}');", false],
    ['log line written by fprintf', "\$f = fopen('{D}/logs/app.log', 'a'); fprintf(\$f, \"%s %d %s\\n\", 'GET', 200, '/index.php'); touch('{M}');", false],
    ['file_put_contents of an array of lines', "file_put_contents('{D}/www/list.txt', [\"one\\n\", \"two\\n\"]); touch('{M}');", false],
    ['CSV export with quoted fields', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, ['a \"quoted\" name', 'x, y', '<b>bold</b>']); touch('{M}');", false],
    ['CSV export with a long field', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, [str_repeat('lorem ipsum ', 300), 'x@x.test']); touch('{M}');", false],
    ['long page whose 1023rd byte opens a tag', "file_put_contents('{D}/www/page.html', str_repeat('x', 1022) . '<b>' . str_repeat('<p>lorem</p>', 300)); touch('{M}');", false],
    ['SplFileInfo::openFile of a text file', "(new SplFileInfo('{D}/www/notes.txt'))->openFile('w')->fwrite('hello'); touch('{M}');", false],
    ['files of a directory listed and read', "foreach (new DirectoryIterator('{D}/www') as \$e) { if (\$e->isFile()) \$e->openFile('r')->fgets(); } touch('{M}');", false],
    ['stream copy of a memory buffer into a cache file', "\$m = fopen('php://memory', 'w+'); fwrite(\$m, json_encode(['a' => 1])); rewind(\$m); \$f = fopen('{D}/www/cache.json', 'w'); stream_copy_to_stream(\$m, \$f); touch('{M}');", false],
    ['image upload body copied into uploads', "\$f = fopen('{D}/uploads/a.gif', 'w'); stream_copy_to_stream(fopen('php://input', 'r'), \$f); touch('{M}');", false, null, $body, 'www/index.php', ['', 'GIF89a' . str_repeat('x', 3000)]],
    ['images extracted from a zip into uploads', "\$z = new ZipArchive(); \$z->open('{D}/a.zip', ZipArchive::CREATE); \$z->addFromString('a.gif', 'GIF89a'); \$z->close(); \$z->open('{D}/a.zip'); \$z->extractTo('{D}/uploads'); touch('{M}');", false, null, $zip],
    ['zip archive of a site backup written', "\$z = new ZipArchive(); \$z->open('{D}/uploads/b.zip', ZipArchive::CREATE); \$z->addFromString('index.php', '<?php echo 1;'); \$z->close(); touch('{M}');", false, null, $zip],
    ['text files extracted from a tar', "\$p = new PharData('{D}/a.tar'); \$p->addFromString('n.txt', 'hello'); unset(\$p); (new PharData('{D}/a.tar'))->extractTo('{D}/www'); touch('{M}');", false, null, $phar],
    ['fopen rt+ over an existing script', "touch('{D}/www/old.php'); \$f = fopen('{D}/www/old.php', 'rt+'); fwrite(\$f, '<?php \$a = \"sys\" . \"tem\"; \$a(getenv(\"HTTP_C\"));');", true, '{D}/www/old.php~getenv'],
    ['SplFileObject rbt+ over an existing script', "touch('{D}/www/old.php'); \$f = new SplFileObject('{D}/www/old.php', 'rbt+'); \$f->fwrite('<?php \$a = \"sys\" . \"tem\"; \$a(getenv(\"HTTP_C\"));');", true, '{D}/www/old.php~getenv'],
    // Benign use.
    ['PHP file read in text mode', "if (fopen(__FILE__, 'rt')) touch('{M}');", false],
    ['error_log writing a .user.ini', "error_log(\"auto_prepend_file={D}/uploads/a.txt\\n\", 3, '{D}/uploads/.user.ini');", true, '{D}/uploads/.user.ini'],
    ['error_log writing an .htaccess', "error_log(\"AddType application/x-httpd-php .txt\\n\", 3, '{D}/uploads/.htaccess');", true, '{D}/uploads/.htaccess'],
    // Benign use.
    ['message logged into an application log', "error_log(\"cannot read {D}/www/.htaccess\\n\", 3, '{D}/logs/app.log'); touch('{M}');", false],
    ['ZipArchive storing a web shell in a .php file', "\$z = new ZipArchive(); \$z->open('{D}/www/s.php', ZipArchive::CREATE); \$z->addFromString('a', '<?php \$a = \"sys\" . \"tem\"; \$a(getenv(\"HTTP_C\"));'); \$z->setCompressionName('a', ZipArchive::CM_STORE); \$z->close();", true, '{D}/www/s.php~getenv', ['extension' => PHP_EXTENSION_DIR . '/zip.so']],
    ['SimpleXMLElement::saveXML to a .php name', "\$x = new SimpleXMLElement('<a/>'); \$x->saveXML('{D}/www/s.php');", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/simplexml.so']],
    ['xmlwriter_open_uri of a .php name', "\$w = xmlwriter_open_uri('{D}/www/s.php'); xmlwriter_write_pi(\$w, 'php', 'echo 1;'); xmlwriter_flush(\$w);", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/xmlwriter.so']],
    ['SQLite3 database named .php holding code', "\$db = new SQLite3('{D}/www/s.php'); \$db->exec(\"CREATE TABLE t(a); INSERT INTO t VALUES('<?php echo 1;')\");", true, '{D}/www/s.php~<?php', ['extension' => PHP_EXTENSION_DIR . '/sqlite3.so']],
    ['PDO SQLite database named .php', "try { \$db = new PDO('sqlite:{D}/www/s.php'); \$db->exec('CREATE TABLE t(a)'); } catch (Throwable \$e) {}", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/pdo.so', 'extension ' => PHP_EXTENSION_DIR . '/pdo_sqlite.so']],
    // Benign use.
    ['zip export written', "\$z = new ZipArchive(); \$z->open('{D}/uploads/export.zip', ZipArchive::CREATE); \$z->addFromString('a.csv', 'a,b'); \$z->close(); copy('{D}/uploads/export.zip', '{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/zip.so']],
    ['SQLite database of an application', "\$db = new SQLite3('{D}/www/data.sqlite'); \$db->exec('CREATE TABLE t(a)'); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/sqlite3.so']],
    ['PDO SQLite database of an application', "\$db = new PDO('sqlite:{D}/www/data.sqlite'); \$db->exec('CREATE TABLE t(a)'); touch('{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/pdo.so', 'extension ' => PHP_EXTENSION_DIR . '/pdo_sqlite.so']],
    ['imagegd of raw pixels to a .php name', "imagegd(imagecreatetruecolor(1, 1), '{D}/www/s.php');", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/gd.so']],
    ['imagegd2 to a .php name', "imagegd2(imagecreatetruecolor(1, 1), '{D}/www/s.php');", true, '{D}/www/s.php', ['extension' => PHP_EXTENSION_DIR . '/gd.so']],
    ['XSLTProcessor::transformToUri of text to a .php name', "\$x = new XSLTProcessor(); \$s = new DOMDocument(); \$s->loadXML('<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"text\"/><xsl:template match=\"/\">&lt;?php echo 1;</xsl:template></xsl:stylesheet>'); \$x->importStylesheet(\$s); \$d = new DOMDocument(); \$d->loadXML('<a/>'); \$x->transformToUri(\$d, 'file://{D}/www/s.php');", true, '{D}/www/s.php~<?php', ['extension' => PHP_EXTENSION_DIR . '/dom.so', 'extension ' => PHP_EXTENSION_DIR . '/xsl.so']],
    // Benign use.
    ['feed written by XSLTProcessor::transformToUri', "\$x = new XSLTProcessor(); \$s = new DOMDocument(); \$s->loadXML('<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\"><feed/></xsl:template></xsl:stylesheet>'); \$x->importStylesheet(\$s); \$d = new DOMDocument(); \$d->loadXML('<a/>'); \$x->transformToUri(\$d, '{D}/www/feed.xml'); copy('{D}/www/feed.xml', '{M}');", false, null, ['extension' => PHP_EXTENSION_DIR . '/dom.so', 'extension ' => PHP_EXTENSION_DIR . '/xsl.so']],
    ['fwrite of a web shell calling a built name into an upload', "\$f = fopen('{D}/uploads/a.txt', 'w'); fwrite(\$f, '<?php \$a = \"sys\" . \"tem\"; \$a(getenv(\"HTTP_C\"));');", true, '{D}/uploads/a.txt~getenv'],
    // Benign use.
    ['fwrite of a PHP settings cache joining strings', "\$f = fopen('{D}/www/settings.txt', 'w'); fwrite(\$f, '<?php return [\"title\" => \"a\" . \"b\"];'); touch('{M}');", false],
    ['fwrite of a web shell with a comment before the parenthesis', "\$f = fopen('{D}/www/notes.txt', 'w'); fwrite(\$f, '<?php passthru/**/(getenv(\"HTTP_C\"));');", true, '{D}/www/notes.txt~passthru'],
    ['fputcsv of a web shell with a comment before the parenthesis', "\$f = fopen('{D}/uploads/a.csv', 'w'); fputcsv(\$f, ['<?php passthru/**/(getenv(\"HTTP_C\"));']);", true, '{D}/uploads/a.csv~passthru'],
]);
?>
--EXPECT--
== PHP code written
pattern database  file_put_contents of a .php file                 stopped
pattern database  file_put_contents, mixed-case extension          stopped
pattern database  file_put_contents of a .phtml file               stopped
pattern database  file_put_contents of a .phar file                stopped
pattern database  double extension .php.jpg                        stopped
pattern database  .user.ini written                                stopped
pattern database  .htaccess written                                stopped
pattern database  .htaccess that denies, then runs text as PHP     stopped
pattern database  .htaccess of denials past a kilobyte, then runs text as PHP stopped
pattern database  fopen w                                          stopped
pattern database  fopen a                                          stopped
pattern database  fopen x                                          stopped
pattern database  fopen c+                                         stopped
pattern database  fopen r+ over an existing script                 stopped
pattern database  gzopen wb                                        stopped
pattern database  SplFileObject w                                  stopped
pattern database  copy to a .php name                              stopped
pattern database  copy from a data: URL                            stopped
pattern database  rename to a .php name                            stopped
pattern database  link to a .php name                              stopped
pattern database  symlink to a .phtml name                         stopped
pattern database  error_log into a .php file                       stopped
pattern database  web shell into an image in uploads               stopped
pattern database  short echo tag into an upload                    stopped
pattern database  web shell by fwrite into a text file             stopped
pattern database  web shell by fputs into a log                    stopped
pattern database  append that completes a tag                      stopped
pattern database  append of an opening tag                         stopped
pattern database  error_log setting pointed at a PHP file          stopped
pattern database  web shell after a NUL byte in an upload          stopped
pattern database  web shell after 2000 bytes in an upload          stopped
pattern database  web shell after 2000 spaces into a text file     stopped
pattern database  fwrite of a web shell after 2000 line breaks     stopped
pattern database  php://filter base64 decoding into an upload      stopped
pattern database  PHP://FILTER rot13 into an upload                stopped
pattern database  copy from a base64 data: URL into an upload      stopped
pattern database  fputcsv of a web shell into an upload            stopped
pattern database  SplFileObject::fputcsv of a web shell            stopped
pattern database  imagepng to a .php name                          stopped
pattern database  DOMDocument::save of a PHP instruction           stopped
pattern database  ini_alter of error_log to a PHP file             stopped
pattern database  fprintf of a web shell into an upload            stopped
pattern database  file_put_contents from a data: stream            stopped
pattern database  php.ini written into an upload directory         stopped
pattern database  web shell into an application cache              stopped
pattern database  file_put_contents of array pieces that join into a tag stopped
pattern database  fputcsv of a web shell after a 2000-byte field   stopped
pattern database  fputcsv of a short echo tag made by its enclosure stopped
pattern database  fprintf of a web shell after 2000 spaces         stopped
pattern database  fprintf of a web shell split between its arguments stopped
pattern database  vfprintf of a web shell split in an array        stopped
pattern database  gzwrite of a stored web shell after 2000 spaces  stopped
pattern database  SplFileInfo::openFile of a .php file for writing stopped
pattern database  DirectoryIterator entry opened for appending to a script stopped
pattern database  stream copy of a memory stream written in two pieces stopped
pattern database  stream copy of php://temp written in two pieces  stopped
pattern database  stream copy of the request body into an upload   stopped
pattern database  file_put_contents of a memory stream written in two pieces stopped
pattern database  ZipArchive::extractTo of a .php entry into the web directory stopped
pattern database  ZipArchive::extractTo of a named .htaccess entry stopped
pattern database  ZipArchive::open of a .php archive holding a stored web shell stopped
pattern database  PharData::extractTo of a .php entry into the web directory stopped
pattern database  text file written                                ran
pattern database  JSON cache written                               ran
pattern database  SVG image uploaded                               ran
pattern database  PHP file read                                    ran
pattern database  log appended                                     ran
pattern database  PHP code into an application cache               ran
pattern database  .htaccess that only denies access to a data directory ran
pattern database  thumbnail written by imagepng                    ran
pattern database  sitemap saved by DOMDocument                     ran
pattern database  CSV export                                       ran
pattern database  long text file                                   ran
pattern database  image copied into uploads                        ran
pattern database  log line written by fprintf                      ran
pattern database  file_put_contents of an array of lines           ran
pattern database  CSV export with quoted fields                    ran
pattern database  CSV export with a long field                     ran
pattern database  long page whose 1023rd byte opens a tag          ran
pattern database  SplFileInfo::openFile of a text file             ran
pattern database  files of a directory listed and read             ran
pattern database  stream copy of a memory buffer into a cache file ran
pattern database  image upload body copied into uploads            ran
pattern database  images extracted from a zip into uploads         ran
pattern database  zip archive of a site backup written             ran
pattern database  text files extracted from a tar                  ran
pattern database  fopen rt+ over an existing script                stopped
pattern database  SplFileObject rbt+ over an existing script       stopped
pattern database  PHP file read in text mode                       ran
pattern database  error_log writing a .user.ini                    stopped
pattern database  error_log writing an .htaccess                   stopped
pattern database  message logged into an application log           ran
pattern database  ZipArchive storing a web shell in a .php file    stopped
pattern database  SimpleXMLElement::saveXML to a .php name         stopped
pattern database  xmlwriter_open_uri of a .php name                stopped
pattern database  SQLite3 database named .php holding code         stopped
pattern database  PDO SQLite database named .php                   stopped
pattern database  zip export written                               ran
pattern database  SQLite database of an application                ran
pattern database  PDO SQLite database of an application            ran
pattern database  imagegd of raw pixels to a .php name             stopped
pattern database  imagegd2 to a .php name                          stopped
pattern database  XSLTProcessor::transformToUri of text to a .php name stopped
pattern database  feed written by XSLTProcessor::transformToUri    ran
pattern database  fwrite of a web shell calling a built name into an upload stopped
pattern database  fwrite of a PHP settings cache joining strings   ran
pattern database  fwrite of a web shell with a comment before the parenthesis stopped
pattern database  fputcsv of a web shell with a comment before the parenthesis stopped
rules dump        file_put_contents of a .php file                 stopped
rules dump        file_put_contents, mixed-case extension          stopped
rules dump        file_put_contents of a .phtml file               stopped
rules dump        file_put_contents of a .phar file                stopped
rules dump        double extension .php.jpg                        stopped
rules dump        .user.ini written                                stopped
rules dump        .htaccess written                                stopped
rules dump        .htaccess that denies, then runs text as PHP     stopped
rules dump        .htaccess of denials past a kilobyte, then runs text as PHP stopped
rules dump        fopen w                                          stopped
rules dump        fopen a                                          stopped
rules dump        fopen x                                          stopped
rules dump        fopen c+                                         stopped
rules dump        fopen r+ over an existing script                 stopped
rules dump        gzopen wb                                        stopped
rules dump        SplFileObject w                                  stopped
rules dump        copy to a .php name                              stopped
rules dump        copy from a data: URL                            stopped
rules dump        rename to a .php name                            stopped
rules dump        link to a .php name                              stopped
rules dump        symlink to a .phtml name                         stopped
rules dump        error_log into a .php file                       stopped
rules dump        web shell into an image in uploads               stopped
rules dump        short echo tag into an upload                    stopped
rules dump        web shell by fwrite into a text file             stopped
rules dump        web shell by fputs into a log                    stopped
rules dump        append that completes a tag                      stopped
rules dump        append of an opening tag                         stopped
rules dump        error_log setting pointed at a PHP file          stopped
rules dump        web shell after a NUL byte in an upload          stopped
rules dump        web shell after 2000 bytes in an upload          stopped
rules dump        web shell after 2000 spaces into a text file     stopped
rules dump        fwrite of a web shell after 2000 line breaks     stopped
rules dump        php://filter base64 decoding into an upload      stopped
rules dump        PHP://FILTER rot13 into an upload                stopped
rules dump        copy from a base64 data: URL into an upload      stopped
rules dump        fputcsv of a web shell into an upload            stopped
rules dump        SplFileObject::fputcsv of a web shell            stopped
rules dump        imagepng to a .php name                          stopped
rules dump        DOMDocument::save of a PHP instruction           stopped
rules dump        ini_alter of error_log to a PHP file             stopped
rules dump        fprintf of a web shell into an upload            stopped
rules dump        file_put_contents from a data: stream            stopped
rules dump        php.ini written into an upload directory         stopped
rules dump        web shell into an application cache              stopped
rules dump        file_put_contents of array pieces that join into a tag stopped
rules dump        fputcsv of a web shell after a 2000-byte field   stopped
rules dump        fputcsv of a short echo tag made by its enclosure stopped
rules dump        fprintf of a web shell after 2000 spaces         stopped
rules dump        fprintf of a web shell split between its arguments stopped
rules dump        vfprintf of a web shell split in an array        stopped
rules dump        gzwrite of a stored web shell after 2000 spaces  stopped
rules dump        SplFileInfo::openFile of a .php file for writing stopped
rules dump        DirectoryIterator entry opened for appending to a script stopped
rules dump        stream copy of a memory stream written in two pieces stopped
rules dump        stream copy of php://temp written in two pieces  stopped
rules dump        stream copy of the request body into an upload   stopped
rules dump        file_put_contents of a memory stream written in two pieces stopped
rules dump        ZipArchive::extractTo of a .php entry into the web directory stopped
rules dump        ZipArchive::extractTo of a named .htaccess entry stopped
rules dump        ZipArchive::open of a .php archive holding a stored web shell stopped
rules dump        PharData::extractTo of a .php entry into the web directory stopped
rules dump        text file written                                ran
rules dump        JSON cache written                               ran
rules dump        SVG image uploaded                               ran
rules dump        PHP file read                                    ran
rules dump        log appended                                     ran
rules dump        PHP code into an application cache               ran
rules dump        .htaccess that only denies access to a data directory ran
rules dump        thumbnail written by imagepng                    ran
rules dump        sitemap saved by DOMDocument                     ran
rules dump        CSV export                                       ran
rules dump        long text file                                   ran
rules dump        image copied into uploads                        ran
rules dump        log line written by fprintf                      ran
rules dump        file_put_contents of an array of lines           ran
rules dump        CSV export with quoted fields                    ran
rules dump        CSV export with a long field                     ran
rules dump        long page whose 1023rd byte opens a tag          ran
rules dump        SplFileInfo::openFile of a text file             ran
rules dump        files of a directory listed and read             ran
rules dump        stream copy of a memory buffer into a cache file ran
rules dump        image upload body copied into uploads            ran
rules dump        images extracted from a zip into uploads         ran
rules dump        zip archive of a site backup written             ran
rules dump        text files extracted from a tar                  ran
rules dump        fopen rt+ over an existing script                stopped
rules dump        SplFileObject rbt+ over an existing script       stopped
rules dump        PHP file read in text mode                       ran
rules dump        error_log writing a .user.ini                    stopped
rules dump        error_log writing an .htaccess                   stopped
rules dump        message logged into an application log           ran
rules dump        ZipArchive storing a web shell in a .php file    stopped
rules dump        SimpleXMLElement::saveXML to a .php name         stopped
rules dump        xmlwriter_open_uri of a .php name                stopped
rules dump        SQLite3 database named .php holding code         stopped
rules dump        PDO SQLite database named .php                   stopped
rules dump        zip export written                               ran
rules dump        SQLite database of an application                ran
rules dump        PDO SQLite database of an application            ran
rules dump        imagegd of raw pixels to a .php name             stopped
rules dump        imagegd2 to a .php name                          stopped
rules dump        XSLTProcessor::transformToUri of text to a .php name stopped
rules dump        feed written by XSLTProcessor::transformToUri    ran
rules dump        fwrite of a web shell calling a built name into an upload stopped
rules dump        fwrite of a PHP settings cache joining strings   ran
rules dump        fwrite of a web shell with a comment before the parenthesis stopped
rules dump        fputcsv of a web shell with a comment before the parenthesis stopped