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
    ['include through a long ./ chain', "include '{D}/' . str_repeat('./', 600) . 'uploads/a.txt';", true],
    ['include of an upload by a relative path', "chdir('{D}'); include 'uploads/a.php';", true],
    ['include of compress.zlib:// of an upload', "include 'compress.zlib://{D}/uploads/a.txt';", true],
    ['include of a log without an extension', "file_put_contents('{D}/logs/access_log', \"GET /<?php touch('{M}'); ?>\"); include '{D}/logs/access_log';", true],
    ['include of a link to an upload', "symlink('{D}/uploads/a.txt', '{D}/www/view.tpl'); include '{D}/www/view.tpl';", true],
    ['include of a written file without an extension', "file_put_contents('{D}/www/notes', \"<?php touch('{M}');\"); include '{D}/www/notes';", true],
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
    ['eval of a function name from pieces', "eval(\"\\\$f = 'tou' . 'ch'; \\\$f('{M}');\");", true],
    ['eval of call_user_func with a name', "eval(\"call_user_func('system', 'touch {M}');\");", true],
    ['eval of a concatenated name called', "eval(\"('sys' . 'tem')('touch {M}');\");", true],
    ['eval of an escaped name called', "eval('\"\\\\x73ystem\"(\"touch {M}\");');", true],
    ['eval of a name from str_replace', "eval(\"\\\$f = str_replace('X', '', 'sXysXtem'); \\\$f('touch {M}');\");", true],
    ['eval of an escaped name in a variable', "eval('\$f = \"\\\\x73\\\\x79\\\\x73\\\\x74\\\\x65\\\\x6d\"; \$f(\"touch {M}\");');", true],
    ['eval of a plain name in a variable', "eval(\"\\\$f = 'system'; \\\$f('touch {M}');\");", true],
    // Benign use.
    ['eval of arithmetic', "if (eval('return 1 + 2;') === 3) touch('{M}');", false],
    ['eval of a callback call', "\$cb = 'strtoupper'; if (eval('return \$cb(\"a\");') === 'A') touch('{M}');", false],
    ['eval of a class definition', "eval('class Cfg { const A = 1; }'); if (Cfg::A === 1) touch('{M}');", false],
    ['eval of array_map with a concatenated name', "eval(\"array_map('sys' . 'tem', ['touch {M}']);\");", true],
    ['eval of call_user_func_array with an imploded name', "eval(\"call_user_func_array(implode('', ['sys', 'tem']), ['touch {M}']);\");", true],
    ['eval of array_filter with a name from sprintf', "eval(\"array_filter(['touch {M}'], sprintf('%s%s', 'sys', 'tem'));\");", true],
    ['eval of register_shutdown_function with a built name', "eval(\"register_shutdown_function('sys' . 'tem', 'touch {M}');\");", true],
    ['eval of ReflectionFunction of a built name', "eval(\"(new ReflectionFunction('sys' . 'tem'))->invoke('touch {M}');\");", true],
    ['eval of array_walk with a built name', "eval(\"\\\$a = ['touch {M}']; array_walk(\\\$a, 'sys' . 'tem');\");", true],
    ['eval of a name joined from array pieces', "eval(\"\\\$p = ['sys', 'tem']; \\\$f = \\\$p[0] . \\\$p[1]; \\\$f('touch {M}');\");", true],
    ['eval of a name from a here-document', "eval(\"\\\$f = <<<X\\nsystem\\nX;\\n\\\$f('touch {M}');\");", true],
    ['eval of two variables joined and called', "eval('\$x = \"sys\"; \$y = \"tem\"; (\$x . \$y)(\"touch {M}\");');", true],
    ['eval of a variable joined with a literal', "eval('\$a = \"sy\"; \$b = \$a . \"stem\"; \$b(\"touch {M}\");');", true],
    // Benign use.
    ['eval of array_map with a plain callback', "if (eval('return implode(\",\", array_map(\"trim\", [\" a \", \"b \"]));') === 'a,b') touch('{M}');", false],
    ['eval of array_filter with a closure', "if (eval('return count(array_filter([\"a\", \"\"], function (\$x) { return \$x . \"\" !== \"\"; }));') === 1) touch('{M}');", false],
    ['eval of a comment between name and parenthesis', "eval(\"system/**/('touch {M}');\");", true],
    ['eval of a line comment between name and parenthesis', "eval(\"passthru#x\\n('touch {M}');\");", true],
    // Benign use.
    ['eval of a comment after a string', "if (eval('return \"exec\" /* label */;') === 'exec') touch('{M}');", false],
    ['eval of a call of an array element', "eval(\"\\\$a = ['system']; \\\$a[0]('touch {M}');\");", true],
    ['eval of a call of an element of an array literal', "eval(\"['system'][0]('touch {M}');\");", true],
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
pattern database  include through a long ./ chain                  stopped
pattern database  include of an upload by a relative path          stopped
pattern database  include of compress.zlib:// of an upload         stopped
pattern database  include of a log without an extension            stopped
pattern database  include of a link to an upload                   stopped
pattern database  include of a written file without an extension   stopped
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
rules dump        include through a long ./ chain                  stopped
rules dump        include of an upload by a relative path          stopped
rules dump        include of compress.zlib:// of an upload         stopped
rules dump        include of a log without an extension            stopped
rules dump        include of a link to an upload                   stopped
rules dump        include of a written file without an extension   stopped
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
pattern database  eval of a function name from pieces              stopped
pattern database  eval of call_user_func with a name               stopped
pattern database  eval of a concatenated name called               stopped
pattern database  eval of an escaped name called                   stopped
pattern database  eval of a name from str_replace                  stopped
pattern database  eval of an escaped name in a variable            stopped
pattern database  eval of a plain name in a variable               stopped
pattern database  eval of arithmetic                               ran
pattern database  eval of a callback call                          ran
pattern database  eval of a class definition                       ran
pattern database  eval of array_map with a concatenated name       stopped
pattern database  eval of call_user_func_array with an imploded name stopped
pattern database  eval of array_filter with a name from sprintf    stopped
pattern database  eval of register_shutdown_function with a built name stopped
pattern database  eval of ReflectionFunction of a built name       stopped
pattern database  eval of array_walk with a built name             stopped
pattern database  eval of a name joined from array pieces          stopped
pattern database  eval of a name from a here-document              stopped
pattern database  eval of two variables joined and called          stopped
pattern database  eval of a variable joined with a literal         stopped
pattern database  eval of array_map with a plain callback          ran
pattern database  eval of array_filter with a closure              ran
pattern database  eval of a comment between name and parenthesis   stopped
pattern database  eval of a line comment between name and parenthesis stopped
pattern database  eval of a comment after a string                 ran
pattern database  eval of a call of an array element               stopped
pattern database  eval of a call of an element of an array literal stopped
rules dump        eval of base64_decode                            stopped
rules dump        eval of gzinflate(base64_decode)                 stopped
rules dump        eval of str_rot13                                stopped
rules dump        eval of code built with decoding                 stopped
rules dump        eval of $_REQUEST                                stopped
rules dump        eval of a query parameter                        stopped
rules dump        eval of php://input                              stopped
rules dump        eval of a web shell command                      stopped
rules dump        eval of a backtick command                       stopped
rules dump        eval of a function name from pieces              stopped
rules dump        eval of call_user_func with a name               stopped
rules dump        eval of a concatenated name called               stopped
rules dump        eval of an escaped name called                   stopped
rules dump        eval of a name from str_replace                  stopped
rules dump        eval of an escaped name in a variable            stopped
rules dump        eval of a plain name in a variable               stopped
rules dump        eval of arithmetic                               ran
rules dump        eval of a callback call                          ran
rules dump        eval of a class definition                       ran
rules dump        eval of array_map with a concatenated name       stopped
rules dump        eval of call_user_func_array with an imploded name stopped
rules dump        eval of array_filter with a name from sprintf    stopped
rules dump        eval of register_shutdown_function with a built name stopped
rules dump        eval of ReflectionFunction of a built name       stopped
rules dump        eval of array_walk with a built name             stopped
rules dump        eval of a name joined from array pieces          stopped
rules dump        eval of a name from a here-document              stopped
rules dump        eval of two variables joined and called          stopped
rules dump        eval of a variable joined with a literal         stopped
rules dump        eval of array_map with a plain callback          ran
rules dump        eval of array_filter with a closure              ran
rules dump        eval of a comment between name and parenthesis   stopped
rules dump        eval of a line comment between name and parenthesis stopped
rules dump        eval of a comment after a string                 ran
rules dump        eval of a call of an array element               stopped
rules dump        eval of a call of an element of an array literal stopped
== direct requests
pattern database  request to a script in uploads                   stopped
pattern database  request to a .phtml script in uploads            stopped
pattern database  request to the front page                        ran
rules dump        request to a script in uploads                   stopped
rules dump        request to a .phtml script in uploads            stopped
rules dump        request to the front page                        ran