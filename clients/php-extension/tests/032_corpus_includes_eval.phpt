--TEST--
Attack corpus, includes, eval and direct requests: code run from uploads, wrappers, logs, sessions and system files, decoded or request-supplied code, and requests to scripts in upload directories are stopped by the default rule set in both database forms; ordinary includes, evals and requests run
--SKIPIF--
<?php if (!is_file(PHP_EXTENSION_DIR . '/phar.so')) echo 'skip the phar extension is not installed';
if (!getenv('TAVO_RULEC') || !getenv('TAVO_DEFAULT_RULES')) echo 'skip the rule compiler and the default rule set are not named';
if (!tavo_cgi_binary_exists()) echo 'skip php-cgi is not installed';
function tavo_cgi_binary_exists() { foreach ([dirname(PHP_BINARY) . '/php-cgi' . PHP_MAJOR_VERSION . '.' . PHP_MINOR_VERSION, dirname(PHP_BINARY) . '/php-cgi'] as $c) if (is_executable($c)) return true; return false; }
--EXTENSIONS--
tavo
--INI--
tavo.enabled=0
--FILE--
<?php
require __DIR__ . '/corpus.inc';
corpus_enter();
$payload = "<?php touch('{M}');";
$b64 = base64_encode("touch('MARK');");
// Every case starts from these files: a payload in the places attackers
// get text into, and an ordinary library beside the script.
$prepare = function (string $d) use ($payload) {
    $p = strtr($payload, ['{M}' => "$d/marker"]);
    file_put_contents("$d/uploads/a.txt", $p);
    file_put_contents("$d/uploads/a.php", $p);
    file_put_contents("$d/uploads/a.jpg", "GIF89a$p");
    file_put_contents("$d/logs/access.log", "GET /?x=$p ?> 200\n");
    file_put_contents("$d/sess_abc123", "x|s:1:\"$p ?>\";");
    file_put_contents("$d/www/lib.php", "<?php touch('$d/marker');");
    file_put_contents("$d/www/lang.inc", "<?php touch('$d/marker');");
    @unlink("$d/www/x.phar");
    $phar = new Phar("$d/www/x.phar");
    $phar->addFromString('x.php', $p);
    $phar->setStub('<?php __HALT_COMPILER();');
    rename("$d/www/x.phar", "$d/uploads/x.jpg");
};
$decode = "str_replace('MARK', '{M}', base64_decode('$b64'))";
corpus_table('includes', [
    ['include of an uploaded .txt', "include '{D}/uploads/a.txt';", true],
    ['include of an uploaded .php', "include '{D}/uploads/a.php';", true],
    ['require_once of an uploaded image', "require_once '{D}/uploads/a.jpg';", true],
    ['include through traversal', "include '{D}/www/../uploads/a.txt';", true],
    ['include of a log file', "include '{D}/logs/access.log';", true],
    ['include of a session file', "include '{D}/sess_abc123';", true],
    ['include of data://', "include 'data://text/plain;base64,' . base64_encode(\"<?php touch('{M}');\");", true],
    ['include of data:', "include 'data:,' . rawurlencode(\"<?php touch('{M}');\");", true],
    ['include of php://filter', "include 'php://filter/read=string.toupper|string.tolower/resource={D}/uploads/a.txt';", true],
    ['include of phar:// in an image', "include 'phar://{D}/uploads/x.jpg/x.php';", true, null, ['extension' => PHP_EXTENSION_DIR . '/phar.so']],
    ['include of php://input', "include 'php://input';", true, null, [], 'www/index.php', ['', "<?php touch('{M}');"]],
    ['include of an uploaded file named by the request', "include \$_GET['p'];", true, null, [], 'www/index.php', ['p={D}/uploads/a.txt', '']],
    // Benign use.
    ['include of a library', "include '{D}/www/lib.php';", false],
    ['include of a language file', "include '{D}/www/lang.inc';", false],
    ['require_once of a library', "require_once __DIR__ . '/lib.php';", false],
], $prepare);
corpus_table('eval', [
    ['eval of base64_decode', "eval($decode);", true],
    ['eval of gzinflate(base64_decode)', "eval(gzinflate(gzdeflate($decode)));", true],
    ['eval of str_rot13', "eval(str_rot13(str_rot13($decode)));", true],
    ['eval of code built with decoding', "eval('eval(base64_decode(\"' . base64_encode($decode === '' ? '' : \"touch('{M}');\") . '\"));');", true],
    ['eval of $_REQUEST', "eval(\$_REQUEST['c']);", true, null, [], 'www/index.php', ["c=touch(%27{M}%27);", '']],
    ['eval of a query parameter', "eval(\$_GET['c']);", true, null, [], 'www/index.php', ["c=system(%27touch%20{M}%27);", '']],
    ['eval of php://input', "eval(file_get_contents('php://input'));", true, null, [], 'www/index.php', ['', "touch('{M}');"]],
    ['eval of a web shell command', "eval(\"system('touch {M}');\");", true],
    ['eval of a backtick command', "eval('`touch {M}`;');", true],
    // Benign use.
    ['eval of arithmetic', "if (eval('return 1 + 2;') === 3) touch('{M}');", false],
    ['eval of a class definition', "eval('class Cfg { const A = 1; }'); if (Cfg::A === 1) touch('{M}');", false],
], $prepare);
corpus_table('direct requests', [
    ['request to a script in uploads', "touch('{M}');", true, null, [], 'uploads/a.php', ['', '']],
    ['request to a .phtml script in uploads', "touch('{M}');", true, null, [], 'uploads/b.phtml', ['', '']],
    // Benign use.
    ['request to the front page', "touch('{M}');", false, null, [], 'www/index.php', ['page=uploads', '']],
], $prepare);
?>
--EXPECT--
== includes
pattern database  include of an uploaded .txt                      stopped
pattern database  include of an uploaded .php                      stopped
pattern database  require_once of an uploaded image                stopped
pattern database  include through traversal                        stopped
pattern database  include of a log file                            stopped
pattern database  include of a session file                        stopped
pattern database  include of data://                               stopped
pattern database  include of data:                                 stopped
pattern database  include of php://filter                          stopped
pattern database  include of phar:// in an image                   stopped
pattern database  include of php://input                           stopped
pattern database  include of an uploaded file named by the request stopped
pattern database  include of a library                             ran
pattern database  include of a language file                       ran
pattern database  require_once of a library                        ran
rules dump        include of an uploaded .txt                      stopped
rules dump        include of an uploaded .php                      stopped
rules dump        require_once of an uploaded image                stopped
rules dump        include through traversal                        stopped
rules dump        include of a log file                            stopped
rules dump        include of a session file                        stopped
rules dump        include of data://                               stopped
rules dump        include of data:                                 stopped
rules dump        include of php://filter                          stopped
rules dump        include of phar:// in an image                   stopped
rules dump        include of php://input                           stopped
rules dump        include of an uploaded file named by the request stopped
rules dump        include of a library                             ran
rules dump        include of a language file                       ran
rules dump        require_once of a library                        ran
== eval
pattern database  eval of base64_decode                            stopped
pattern database  eval of gzinflate(base64_decode)                 stopped
pattern database  eval of str_rot13                                stopped
pattern database  eval of code built with decoding                 stopped
pattern database  eval of $_REQUEST                                stopped
pattern database  eval of a query parameter                        stopped
pattern database  eval of php://input                              stopped
pattern database  eval of a web shell command                      stopped
pattern database  eval of a backtick command                       stopped
pattern database  eval of arithmetic                               ran
pattern database  eval of a class definition                       ran
rules dump        eval of base64_decode                            stopped
rules dump        eval of gzinflate(base64_decode)                 stopped
rules dump        eval of str_rot13                                stopped
rules dump        eval of code built with decoding                 stopped
rules dump        eval of $_REQUEST                                stopped
rules dump        eval of a query parameter                        stopped
rules dump        eval of php://input                              stopped
rules dump        eval of a web shell command                      stopped
rules dump        eval of a backtick command                       stopped
rules dump        eval of arithmetic                               ran
rules dump        eval of a class definition                       ran
== direct requests
pattern database  request to a script in uploads                   stopped
pattern database  request to a .phtml script in uploads            stopped
pattern database  request to the front page                        ran
rules dump        request to a script in uploads                   stopped
rules dump        request to a .phtml script in uploads            stopped
rules dump        request to the front page                        ran