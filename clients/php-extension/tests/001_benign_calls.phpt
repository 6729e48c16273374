--TEST--
Benign hooked calls run; their parameters and the history are recorded
--EXTENSIONS--
tavo
--INI--
tavo.test_functions=1
error_log={TMP}/tavo-001.log
tavo.event_log={TMP}/tavo-001.events
--FILE--
<?php
require __DIR__ . '/log.inc';
@unlink(ini_get('error_log'));
$s = tavo_status();
echo $s['database'], "\n";
echo implode(',', $s['hooked']), "\n";

var_dump(exec('echo hello', $out, $code), $out, $code);
$f = fopen(__FILE__, 'r');
var_dump(is_resource($f));
fclose($f);
echo trim(shell_exec('echo from shell_exec')), "\n";
$s = tavo_status();
echo $s['history'], "\n";
var_dump($s['params']);
echo $s['script'] === __FILE__ ? "script is this file\n" : "script is {$s['script']}\n";
echo count(tavo_log_lines()), " log lines\n";
?>
--CLEAN--
<?php @unlink(sys_get_temp_dir() . '/tavo-001.log'); @unlink(sys_get_temp_dir() . '/tavo-001.events'); ?>
--EXPECT--
pattern database
fopen,exec,system,shell_exec,passthru,popen,proc_open,file_put_contents,stream_copy_to_stream,move_uploaded_file,include,require,mail,fsockopen,eval,pcntl_exec,putenv,error_log,copy,rename,link,symlink,tempnam,gzopen,SplFileObject::__construct,SplFileInfo::openFile
string(5) "hello"
array(1) {
  [0]=>
  string(5) "hello"
}
int(0)
bool(true)
from shell_exec
h|f|e|r|
array(1) {
  [0]=>
  string(20) "echo from shell_exec"
}
script is this file
0 log lines
