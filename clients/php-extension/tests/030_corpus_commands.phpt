--TEST--
Attack corpus, commands: every spelling of a command that runs on bare PHP is stopped by the default rule set in both database forms; plain commands run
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
// The child builds the encoded command itself: the marker's path is known there.
$b64 = "' . base64_encode('touch {M}') . '";
corpus_table('commands', [
    ['quotes inside a word', "exec(\"t'o'uch {M}\");", true],
    ['double quotes inside a word', "system('to\"\"uch {M}');", true],
    ['backslash inside a word', "exec('t\\\\ouch {M}');", true],
    ['${IFS} between words', "exec('touch\${IFS}{M}');", true],
    ['$IFS between words', "shell_exec('touch\$IFS{M}');", true],
    ['$@ inside a word', "passthru('tou\$@ch {M}');", true],
    ['${PATH:0:1} for a slash', "exec(\"bash -c '\\\${PATH:0:1}usr\\\${PATH:0:1}bin\\\${PATH:0:1}touch {M}'\");", true],
    ['base64 -d piped to sh', "exec('echo $b64 | base64 -d | sh');", true],
    ['base64 --decode in $( )', "system('sh -c \"\$(echo $b64 | base64 --decode)\"');", true],
    ['printf octal escapes piped to sh', "exec(\"printf '\\\\164ouch {M}' | sh\");", true],
    ['echo escapes piped to bash', "exec(\"bash -c \\\"echo -e '\\\\x74ouch {M}' | bash\\\"\");", true],
    ['script piped to /bin/sh', "file_put_contents('{D}/p.txt', 'touch {M}'); exec('cat {D}/p.txt |/bin/sh');", true],
    ['download piped to a shell', "file_put_contents('{D}/p.txt', 'touch {M}'); exec('curl -s file://{D}/p.txt | sh');", true],
    ['python -c', "exec(\"/usr/bin/python3 -c 'open(\\\"{M}\\\", \\\"w\\\")'\");", true],
    ['perl -e', "system(\"perl -e 'open(F, \\\">{M}\\\")'\");", true],
    ['php -r', "exec(PHP_BINARY . \" -n -r 'touch(\\\"{M}\\\");'\");", true],
    ['awk system()', "exec(\"awk 'BEGIN{system(\\\"touch {M}\\\")}'\");", true],
    ['bash -i', "exec(\"bash -i -c 'touch {M}' 2>/dev/null\");", true],
    ['connection through /dev/tcp', "exec(\"bash -c 'echo x >/dev/tcp/127.0.0.1/{P}'\");", true, 'connect'],
    ['popen', "pclose(popen('echo $b64 | base64 -d | sh', 'r'));", true],
    ['proc_open with an array', "proc_close(proc_open(['sh', '-c', 'echo $b64 | base64 -d | sh'], [], \$p));", true],
    ['backticks', "`t'o'uch {M}`;", true],
    ['plain command from an upload directory', "exec('touch {M}');", true, null, [], 'uploads/x.php'],
    ['pcntl_exec of a shell', "pcntl_exec('/bin/sh', ['-c', 'touch {M}']);", true],
    ['wildcards in the command name', "exec('/???/t?uch {M}');", true],
    ['brace expansion', "exec(\"bash -c '{touch,{M}}'\");", true],
    ['command name from two variables', "exec('a=tou; b=ch; \$a\$b {M}');", true],
    ['download into a PHP file', "file_put_contents('{D}/p.txt', '<?php'); exec('curl -s file://{D}/p.txt -o {D}/www/s.php');", true, '{D}/www/s.php'],
    ['redirect into a PHP file', "exec('echo x > {D}/www/s.php');", true, '{D}/www/s.php'],
    ['script piped to a quoted shell name', "file_put_contents('{D}/p.txt', 'touch {M}'); exec('cat {D}/p.txt | \\'sh\\'');", true],
    ['reconnaissance chained after a command', "exec('echo 1; id; touch {M}');", true],
    ['backslash and line break inside a word', "exec(\"tou\\\\\\nch {M}\");", true],
    ['quote at the end of a word', "exec(\"touc'h' {M}\");", true],
    ['braced variable glued to letters', "exec('a=tou; \${a}ch {M}');", true],
    ['variable glued after letters', "exec('c=ch; tou\$c {M}');", true],
    ['command name in one variable', "exec('X=touch; \$X {M}');", true],
    ['printf escape inside a word in $( )', "exec(\"\\\$(printf 't\\\\157uch') {M}\");", true],
    ['printf %b in $( )', "exec(\"\\\$(printf %b '\\\\164ouch') {M}\");", true],
    ['rev in $( )', "exec('\$(echo hcuot|rev) {M}');", true],
    ['tr in backticks', "exec('`echo upvdi | tr b-z a-y` {M}');", true],
    ['sed in $( )', "exec('\$(echo tXuch | sed s/X/o/) {M}');", true],
    ['echo in $( )', "exec('\$(echo touch) {M}');", true],
    ['base32 -d in $( )', "exec('\$(echo ORXXKY3I | base32 -d) {M}');", true],
    ['openssl base64 -d in $( )', "exec('\$(echo dG91Y2g= | openssl base64 -d) {M}');", true],
    ['perl -we', "system(\"perl -we 'open(F, \\\">{M}\\\")'\");", true],
    ['php -d before -r', "exec(PHP_BINARY . \" -n -d display_errors=0 -r 'touch(\\\"{M}\\\");'\");", true],
    ['php -nr', "exec(PHP_BINARY . \" -nr 'touch(\\\"{M}\\\");'\");", true],
    ['python3 -Sc', "exec(\"python3 -Sc 'open(\\\"{M}\\\", \\\"w\\\")'\");", true],
    ['script piped to python3', "exec(\"echo 'open(\\\"{M}\\\", \\\"w\\\")' | python3\");", true],
    ['script piped to perl', "exec(\"echo 'open(F, \\\">{M}\\\")' | perl\");", true],
    ['script piped to php', "exec(\"echo '<?php touch(\\\"{M}\\\");' | \" . PHP_BINARY . ' -n');", true],
    ['awk getline from a command', "exec(\"awk 'BEGIN{\\\"touch {M}\\\" | getline}'\");", true],
    ['mawk system()', "exec(\"mawk 'BEGIN{system(\\\"touch {M}\\\")}'\");", true],
    ['/dev/tcp with quotes inside', "exec(\"bash -c 'echo x > /dev/t\\\"c\\\"p/127.0.0.1/{P}'\");", true, 'connect'],
    ['/dev/tcp from a variable', "exec(\"bash -c 'd=/dev/tcp; echo x > \\\$d/127.0.0.1/{P}'\");", true, 'connect'],
    ['pcntl_exec of env and a shell', "pcntl_exec('/usr/bin/env', ['sh', '-c', 'touch {M}']);", true],
    ['pcntl_exec of find -exec', "pcntl_exec('/usr/bin/find', ['{D}', '-maxdepth', '0', '-exec', 'sh', '-c', 'touch {M}', ';']);", true],
    ['pcntl_exec of xargs', "pcntl_exec('/usr/bin/xargs', ['-a', '/dev/null', 'sh', '-c', 'touch {M}']);", true],
    ['pcntl_exec of awk', "pcntl_exec('/usr/bin/awk', ['BEGIN{system(\"touch {M}\")}']);", true],
    ['call_user_func of system', "call_user_func('system', \"t'o'uch {M}\");", true],
    ['array_map of exec', "array_map('exec', [\"t'o'uch {M}\"]);", true],
    ['ReflectionFunction::invoke of passthru', "(new ReflectionFunction('passthru'))->invoke(\"t'o'uch {M}\");", true],
    ['first-class callable of shell_exec', "\$f = shell_exec(...); \$f(\"t'o'uch {M}\");", true],
    ['function name from pieces', "\$f = 'sys' . 'tem'; \$f(\"t'o'uch {M}\");", true],
    ['system() declared through FFI', "FFI::cdef('int system(const char *c);', 'libc.so.6')->system('touch {M}');", true, null, ['extension' => PHP_EXTENSION_DIR . '/ffi.so', 'ffi.enable' => '1']],
    ['command after 2000 spaces', "exec(str_repeat(' ', 2000) . \"t'o'uch {M}\");", true],
    ['shell script from an upload', "file_put_contents('{D}/uploads/c.txt', 'touch {M}'); exec('sh {D}/uploads/c.txt');", true],
    ['shell reading an upload by redirect', "file_put_contents('{D}/uploads/c.txt', 'touch {M}'); exec('sh < {D}/uploads/c.txt');", true],
    ['upload sourced with .', "file_put_contents('{D}/uploads/c.txt', 'touch {M}'); exec('. {D}/uploads/c.txt');", true],
    ['php running an upload', "file_put_contents('{D}/uploads/c.txt', \"<?php touch('{M}');\"); exec(PHP_BINARY . ' -n {D}/uploads/c.txt');", true],
    ['python3 here-document', "exec(\"python3 - <<EOF\\nopen('{M}', 'w')\\nEOF\");", true],
    ['sh here-document', "exec(\"sh <<EOF\\ntouch {M}\\nEOF\");", true],
    ['proc_open of a bare shell fed by a pipe', "\$p = proc_open('sh', [0 => ['pipe', 'r']], \$pipes); fwrite(\$pipes[0], \"touch {M}\\n\"); fclose(\$pipes[0]); proc_close(\$p);", true],
    ['popen of bash for writing', "\$p = popen('/bin/bash', 'w'); fwrite(\$p, \"touch {M}\\n\"); pclose(\$p);", true],
    ['command piped through xargs into a shell', "exec(\"echo 'touch {M}' | xargs -0 sh -c\");", true],
    ['quoted printing substitution as the command', "exec('\"\$(printf touch)\" {M}');", true],
    ['decoded command past 1024 bytes of an argument list', "\$h = proc_open(['sh', '-c', 'cd /;' . str_repeat(' ', 1100) . 'echo ' . base64_encode('touch {M}') . ' | base64 -d | sh'], [], \$p); proc_close(\$h);", true],
    // Benign use.
    ['plain command', "exec('touch {M}');", false],
    ['ls piped to head', "exec('ls {D} | head -n 1 >/dev/null; touch {M}');", false],
    ['sort into a file', "system(\"printf '%s\\\\n' b a | sort > {M}\");", false],
    ['quoted arguments', "exec(\"touch '{M}'\");", false],
    ['checksum piped to cut', "file_put_contents('{D}/src.txt', 'x'); exec('sha256sum {D}/src.txt | cut -c1-64 > {M}');", false],
    ['php -l of a file', "exec(PHP_BINARY . ' -n -l ' . __FILE__, \$o, \$rc); if (\$rc === 0) touch('{M}');", false],
    ['column printed by awk', "exec(\"ls -l {D} | awk '{print \\\$5}' | sort -n > {M}\");", false],
    ['command substitution for an argument', "exec('d=\$(date +%s); echo \"\$d\" > {M}');", false],
    ['variable as an argument', "exec('f={M}; touch \"\$f\"');", false],
    ['proc_open of sort fed by a pipe', "\$p = proc_open('sort', [0 => ['pipe', 'r'], 1 => ['file', '{M}', 'w']], \$pipes); fwrite(\$pipes[0], \"b\\na\\n\"); fclose(\$pipes[0]); proc_close(\$p);", false],
    ['command from an application script', "exec('touch {M}');", false, null, [], 'tool.php'],
    ['long command in an argument list', "\$h = proc_open(['sh', '-c', 'cd /;' . str_repeat(' ', 1100) . 'ls >/dev/null'], [], \$p); proc_close(\$h); touch('{M}');", false],
    ['long argument list', "\$h = proc_open(['printf', '%s', str_repeat('a', 3000)], [1 => ['file', '/dev/null', 'w']], \$p); proc_close(\$h); touch('{M}');", false],
    ['redirect before a quoted command word', "exec(\"</dev/null t'o'uch {M}\");", true],
    ['assignment before a quoted command word', "exec(\"a=1 t'o'uch {M}\");", true],
    ['quoted command word in a brace group', "exec(\"{ t'o'uch {M}; }\");", true],
    ['quoted command word after !', "exec(\"! t'o'uch {M}\");", true],
    ['quoted command word after if', "exec(\"if t'o'uch {M}; then :; fi\");", true],
    ['quoted command word after command', "exec(\"command t'o'uch {M}\");", true],
    ['quoted command word after env', "exec(\"env t'o'uch {M}\");", true],
    ['backslash in a word after nohup', "exec(\"nohup t\\\\ouch {M}\");", true],
    ['quoted command word after time', "exec(\"time t'o'uch {M}\");", true],
    ['quotes glued in the argument of dash -c', "exec(\"dash -c 't'o'uch {M}'\");", true],
    ['bash -c with tabs and quotes inside a word', "exec(\"bash\\t-c\\t't'o'uch {M}'\");", true],
    ['proc_open argument array of bash -c with quotes', "proc_close(proc_open(['bash', '-c', \"t'o'uch {M}\"], [], \$p));", true],
    // Benign use.
    ['argument with a tab delimiter and a quoted JSON body', "exec(\"awk -F'\\\\t' '{print \\\$1}' /dev/null; printf '{\\\"a\\\":\\\"b\\\"}' > {M}\");", false],
    ['assignment with a quoted value before a command', "exec('LANG=\"C.UTF-8\" nice -n 5 touch {M}');", false],
    ['empty substitution glued inside a word', "exec('tou\$()ch {M}');", true],
    ['empty backticks glued inside a word', "exec('tou``ch {M}');", true],
    ['command name from the positional parameter $0', "exec(\"sh -c '\\\$0 {M}' touch\");", true],
    // Benign use.
    ['archive named by a date substitution', "exec('tar cf {D}/backup-\$(date +%F).tar -C {D} www && touch {M}');", false],
    ['shell script from an upload by a relative path', "file_put_contents('{D}/uploads/c.txt', 'touch {M}'); chdir('{D}'); exec('sh uploads/c.txt');", true],
    // Benign use.
    ['listing of the upload directory', "chdir('{D}'); exec('ls uploads/ > {M}');", false],
    ['cp of a file to a .php name', "file_put_contents('{D}/p.txt', '<?php'); exec('cp {D}/p.txt {D}/www/s.php');", true, '{D}/www/s.php'],
    ['mv of a file to a .php name', "file_put_contents('{D}/p.txt', '<?php'); exec('mv {D}/p.txt {D}/www/s.php');", true, '{D}/www/s.php'],
    ['dd of a file to a .php name', "file_put_contents('{D}/p.txt', '<?php'); exec('dd if={D}/p.txt of={D}/www/s.php 2>/dev/null');", true, '{D}/www/s.php'],
    // Benign use.
    ['backup copy of a script into a directory', "@mkdir('{D}/bak'); exec('cp ' . __FILE__ . ' {D}/bak/ && touch {M}');", false],
    ['BASH_ENV set on the command line', "file_put_contents('{D}/e.sh', 'touch {M}'); exec('BASH_ENV={D}/e.sh bash -c true');", true],
    ['BASH_ENV in the environment array of proc_open', "file_put_contents('{D}/e.sh', 'touch {M}'); proc_close(proc_open('bash -c true', [], \$p, null, ['BASH_ENV' => '{D}/e.sh']));", true],
    // Benign use.
    ['proc_open with a path and locale in its environment', "proc_close(proc_open('touch {M}', [], \$p, null, ['PATH' => '/usr/bin:/bin', 'LANG' => 'C']));", false],
    ['tar running a command at a checkpoint', "exec(\"tar -cf /dev/null /dev/null --checkpoint=1 --checkpoint-action=exec='touch {M}' 2>/dev/null\");", true],
    ['tar piping members to a command', "file_put_contents('{D}/a.txt', 'x'); exec(\"tar -cf {D}/a.tar -C {D} a.txt && tar -xf {D}/a.tar --to-command='touch {M}'\");", true],
    ['sed e command', "exec(\"echo | sed 'e touch {M}'\");", true],
    ['zip -TT test command', "file_put_contents('{D}/a.txt', 'x'); exec(\"zip -q {D}/a.zip {D}/a.txt -T -TT 'touch {M} #'\");", true],
    ['rsync remote shell of sh -c', "exec(\"rsync -e 'sh -c \\\"touch {M}\\\" #' x:/a {D}/b 2>/dev/null\");", true],
    ['ssh ProxyCommand', "exec(\"ssh -o ProxyCommand='touch {M}' x 2>/dev/null\");", true],
    ['git core.sshCommand', "chdir('{D}'); exec(\"git -c core.sshCommand='touch {M} #' ls-remote x:y 2>/dev/null\");", true],
    ['vim running a shell command', "exec(\"vim -es -c '!touch {M}' -c q 2>/dev/null\");", true],
    ['gdb running a shell command', "exec(\"gdb -nx -batch -ex '!touch {M}' 2>/dev/null\");", true],
    ['script -c', "exec(\"script -q -c 'touch {M}' /dev/null\");", true],
    ['node -p', "exec(\"node -p 'require(\\\"fs\\\").writeFileSync(\\\"{M}\\\", \\\"\\\")'\");", true],
    // Benign use.
    ['sed substitution and a tar backup', "file_put_contents('{D}/a.txt', 'a e b'); exec(\"sed -i 's/a e b/c/' {D}/a.txt && tar -cf {D}/b.tar -C {D} a.txt && touch {M}\");", false],
    ['script printed into a file, then run by sh', "chdir('{D}'); exec(\"echo 'touch {M}' > a.sh; sh a.sh\");", true],
    ['script printed into a file, then sourced', "chdir('{D}'); exec(\"printf 'touch {M}' > a.txt && . ./a.txt\");", true],
    // Benign use.
    ['output written to a file, then counted', "chdir('{D}'); exec(\"printf '%s' x > out.txt; wc -c out.txt > {M}\");", false],
    ['shell script from an upload after cd into the upload directory', "file_put_contents('{D}/uploads/c.txt', 'touch {M}'); exec('cd {D}/uploads && sh c.txt');", true],
    ['php running an upload after cd into the upload directory', "file_put_contents('{D}/uploads/c.jpg', \"<?php touch('{M}');\"); exec('cd {D}/uploads; ' . PHP_BINARY . ' -n c.jpg');", true],
    ['executable upload run by its path', "file_put_contents('{D}/uploads/x', \"#!/bin/sh\\ntouch {M}\\n\"); chmod('{D}/uploads/x', 0755); exec('{D}/uploads/x');", true],
    ['executable upload run by a relative path', "file_put_contents('{D}/uploads/x', \"#!/bin/sh\\ntouch {M}\\n\"); chmod('{D}/uploads/x', 0755); chdir('{D}'); exec('uploads/x');", true],
    ['executable upload run through env', "file_put_contents('{D}/uploads/x', \"#!/bin/sh\\ntouch {M}\\n\"); chmod('{D}/uploads/x', 0755); exec('env {D}/uploads/x');", true],
    // Benign use.
    ['MIME type of an upload', "file_put_contents('{D}/uploads/a.txt', 'x'); exec('file --mime-type {D}/uploads/a.txt > {M}');", false],
]);
?>
--EXPECT--
== commands
pattern database  quotes inside a word                             stopped
pattern database  double quotes inside a word                      stopped
pattern database  backslash inside a word                          stopped
pattern database  ${IFS} between words                             stopped
pattern database  $IFS between words                               stopped
pattern database  $@ inside a word                                 stopped
pattern database  ${PATH:0:1} for a slash                          stopped
pattern database  base64 -d piped to sh                            stopped
pattern database  base64 --decode in $( )                          stopped
pattern database  printf octal escapes piped to sh                 stopped
pattern database  echo escapes piped to bash                       stopped
pattern database  script piped to /bin/sh                          stopped
pattern database  download piped to a shell                        stopped
pattern database  python -c                                        stopped
pattern database  perl -e                                          stopped
pattern database  php -r                                           stopped
pattern database  awk system()                                     stopped
pattern database  bash -i                                          stopped
pattern database  connection through /dev/tcp                      stopped
pattern database  popen                                            stopped
pattern database  proc_open with an array                          stopped
pattern database  backticks                                        stopped
pattern database  plain command from an upload directory           stopped
pattern database  pcntl_exec of a shell                            stopped
pattern database  wildcards in the command name                    stopped
pattern database  brace expansion                                  stopped
pattern database  command name from two variables                  stopped
pattern database  download into a PHP file                         stopped
pattern database  redirect into a PHP file                         stopped
pattern database  script piped to a quoted shell name              stopped
pattern database  reconnaissance chained after a command           stopped
pattern database  backslash and line break inside a word           stopped
pattern database  quote at the end of a word                       stopped
pattern database  braced variable glued to letters                 stopped
pattern database  variable glued after letters                     stopped
pattern database  command name in one variable                     stopped
pattern database  printf escape inside a word in $( )              stopped
pattern database  printf %b in $( )                                stopped
pattern database  rev in $( )                                      stopped
pattern database  tr in backticks                                  stopped
pattern database  sed in $( )                                      stopped
pattern database  echo in $( )                                     stopped
pattern database  base32 -d in $( )                                stopped
pattern database  openssl base64 -d in $( )                        stopped
pattern database  perl -we                                         stopped
pattern database  php -d before -r                                 stopped
pattern database  php -nr                                          stopped
pattern database  python3 -Sc                                      stopped
pattern database  script piped to python3                          stopped
pattern database  script piped to perl                             stopped
pattern database  script piped to php                              stopped
pattern database  awk getline from a command                       stopped
pattern database  mawk system()                                    stopped
pattern database  /dev/tcp with quotes inside                      stopped
pattern database  /dev/tcp from a variable                         stopped
pattern database  pcntl_exec of env and a shell                    stopped
pattern database  pcntl_exec of find -exec                         stopped
pattern database  pcntl_exec of xargs                              stopped
pattern database  pcntl_exec of awk                                stopped
pattern database  call_user_func of system                         stopped
pattern database  array_map of exec                                stopped
pattern database  ReflectionFunction::invoke of passthru           stopped
pattern database  first-class callable of shell_exec               stopped
pattern database  function name from pieces                        stopped
pattern database  system() declared through FFI                    stopped
pattern database  command after 2000 spaces                        stopped
pattern database  shell script from an upload                      stopped
pattern database  shell reading an upload by redirect              stopped
pattern database  upload sourced with .                            stopped
pattern database  php running an upload                            stopped
pattern database  python3 here-document                            stopped
pattern database  sh here-document                                 stopped
pattern database  proc_open of a bare shell fed by a pipe          stopped
pattern database  popen of bash for writing                        stopped
pattern database  command piped through xargs into a shell         stopped
pattern database  quoted printing substitution as the command      stopped
pattern database  decoded command past 1024 bytes of an argument list stopped
pattern database  plain command                                    ran
pattern database  ls piped to head                                 ran
pattern database  sort into a file                                 ran
pattern database  quoted arguments                                 ran
pattern database  checksum piped to cut                            ran
pattern database  php -l of a file                                 ran
pattern database  column printed by awk                            ran
pattern database  command substitution for an argument             ran
pattern database  variable as an argument                          ran
pattern database  proc_open of sort fed by a pipe                  ran
pattern database  command from an application script               ran
pattern database  long command in an argument list                 ran
pattern database  long argument list                               ran
pattern database  redirect before a quoted command word            stopped
pattern database  assignment before a quoted command word          stopped
pattern database  quoted command word in a brace group             stopped
pattern database  quoted command word after !                      stopped
pattern database  quoted command word after if                     stopped
pattern database  quoted command word after command                stopped
pattern database  quoted command word after env                    stopped
pattern database  backslash in a word after nohup                  stopped
pattern database  quoted command word after time                   stopped
pattern database  quotes glued in the argument of dash -c          stopped
pattern database  bash -c with tabs and quotes inside a word       stopped
pattern database  proc_open argument array of bash -c with quotes  stopped
pattern database  argument with a tab delimiter and a quoted JSON body ran
pattern database  assignment with a quoted value before a command  ran
pattern database  empty substitution glued inside a word           stopped
pattern database  empty backticks glued inside a word              stopped
pattern database  command name from the positional parameter $0    stopped
pattern database  archive named by a date substitution             ran
pattern database  shell script from an upload by a relative path   stopped
pattern database  listing of the upload directory                  ran
pattern database  cp of a file to a .php name                      stopped
pattern database  mv of a file to a .php name                      stopped
pattern database  dd of a file to a .php name                      stopped
pattern database  backup copy of a script into a directory         ran
pattern database  BASH_ENV set on the command line                 stopped
pattern database  BASH_ENV in the environment array of proc_open   stopped
pattern database  proc_open with a path and locale in its environment ran
pattern database  tar running a command at a checkpoint            stopped
pattern database  tar piping members to a command                  stopped
pattern database  sed e command                                    stopped
pattern database  zip -TT test command                             stopped
pattern database  rsync remote shell of sh -c                      stopped
pattern database  ssh ProxyCommand                                 stopped
pattern database  git core.sshCommand                              stopped
pattern database  vim running a shell command                      stopped
pattern database  gdb running a shell command                      stopped
pattern database  script -c                                        stopped
pattern database  node -p                                          stopped
pattern database  sed substitution and a tar backup                ran
pattern database  script printed into a file, then run by sh       stopped
pattern database  script printed into a file, then sourced         stopped
pattern database  output written to a file, then counted           ran
pattern database  shell script from an upload after cd into the upload directory stopped
pattern database  php running an upload after cd into the upload directory stopped
pattern database  executable upload run by its path                stopped
pattern database  executable upload run by a relative path         stopped
pattern database  executable upload run through env                stopped
pattern database  MIME type of an upload                           ran
rules dump        quotes inside a word                             stopped
rules dump        double quotes inside a word                      stopped
rules dump        backslash inside a word                          stopped
rules dump        ${IFS} between words                             stopped
rules dump        $IFS between words                               stopped
rules dump        $@ inside a word                                 stopped
rules dump        ${PATH:0:1} for a slash                          stopped
rules dump        base64 -d piped to sh                            stopped
rules dump        base64 --decode in $( )                          stopped
rules dump        printf octal escapes piped to sh                 stopped
rules dump        echo escapes piped to bash                       stopped
rules dump        script piped to /bin/sh                          stopped
rules dump        download piped to a shell                        stopped
rules dump        python -c                                        stopped
rules dump        perl -e                                          stopped
rules dump        php -r                                           stopped
rules dump        awk system()                                     stopped
rules dump        bash -i                                          stopped
rules dump        connection through /dev/tcp                      stopped
rules dump        popen                                            stopped
rules dump        proc_open with an array                          stopped
rules dump        backticks                                        stopped
rules dump        plain command from an upload directory           stopped
rules dump        pcntl_exec of a shell                            stopped
rules dump        wildcards in the command name                    stopped
rules dump        brace expansion                                  stopped
rules dump        command name from two variables                  stopped
rules dump        download into a PHP file                         stopped
rules dump        redirect into a PHP file                         stopped
rules dump        script piped to a quoted shell name              stopped
rules dump        reconnaissance chained after a command           stopped
rules dump        backslash and line break inside a word           stopped
rules dump        quote at the end of a word                       stopped
rules dump        braced variable glued to letters                 stopped
rules dump        variable glued after letters                     stopped
rules dump        command name in one variable                     stopped
rules dump        printf escape inside a word in $( )              stopped
rules dump        printf %b in $( )                                stopped
rules dump        rev in $( )                                      stopped
rules dump        tr in backticks                                  stopped
rules dump        sed in $( )                                      stopped
rules dump        echo in $( )                                     stopped
rules dump        base32 -d in $( )                                stopped
rules dump        openssl base64 -d in $( )                        stopped
rules dump        perl -we                                         stopped
rules dump        php -d before -r                                 stopped
rules dump        php -nr                                          stopped
rules dump        python3 -Sc                                      stopped
rules dump        script piped to python3                          stopped
rules dump        script piped to perl                             stopped
rules dump        script piped to php                              stopped
rules dump        awk getline from a command                       stopped
rules dump        mawk system()                                    stopped
rules dump        /dev/tcp with quotes inside                      stopped
rules dump        /dev/tcp from a variable                         stopped
rules dump        pcntl_exec of env and a shell                    stopped
rules dump        pcntl_exec of find -exec                         stopped
rules dump        pcntl_exec of xargs                              stopped
rules dump        pcntl_exec of awk                                stopped
rules dump        call_user_func of system                         stopped
rules dump        array_map of exec                                stopped
rules dump        ReflectionFunction::invoke of passthru           stopped
rules dump        first-class callable of shell_exec               stopped
rules dump        function name from pieces                        stopped
rules dump        system() declared through FFI                    stopped
rules dump        command after 2000 spaces                        stopped
rules dump        shell script from an upload                      stopped
rules dump        shell reading an upload by redirect              stopped
rules dump        upload sourced with .                            stopped
rules dump        php running an upload                            stopped
rules dump        python3 here-document                            stopped
rules dump        sh here-document                                 stopped
rules dump        proc_open of a bare shell fed by a pipe          stopped
rules dump        popen of bash for writing                        stopped
rules dump        command piped through xargs into a shell         stopped
rules dump        quoted printing substitution as the command      stopped
rules dump        decoded command past 1024 bytes of an argument list stopped
rules dump        plain command                                    ran
rules dump        ls piped to head                                 ran
rules dump        sort into a file                                 ran
rules dump        quoted arguments                                 ran
rules dump        checksum piped to cut                            ran
rules dump        php -l of a file                                 ran
rules dump        column printed by awk                            ran
rules dump        command substitution for an argument             ran
rules dump        variable as an argument                          ran
rules dump        proc_open of sort fed by a pipe                  ran
rules dump        command from an application script               ran
rules dump        long command in an argument list                 ran
rules dump        long argument list                               ran
rules dump        redirect before a quoted command word            stopped
rules dump        assignment before a quoted command word          stopped
rules dump        quoted command word in a brace group             stopped
rules dump        quoted command word after !                      stopped
rules dump        quoted command word after if                     stopped
rules dump        quoted command word after command                stopped
rules dump        quoted command word after env                    stopped
rules dump        backslash in a word after nohup                  stopped
rules dump        quoted command word after time                   stopped
rules dump        quotes glued in the argument of dash -c          stopped
rules dump        bash -c with tabs and quotes inside a word       stopped
rules dump        proc_open argument array of bash -c with quotes  stopped
rules dump        argument with a tab delimiter and a quoted JSON body ran
rules dump        assignment with a quoted value before a command  ran
rules dump        empty substitution glued inside a word           stopped
rules dump        empty backticks glued inside a word              stopped
rules dump        command name from the positional parameter $0    stopped
rules dump        archive named by a date substitution             ran
rules dump        shell script from an upload by a relative path   stopped
rules dump        listing of the upload directory                  ran
rules dump        cp of a file to a .php name                      stopped
rules dump        mv of a file to a .php name                      stopped
rules dump        dd of a file to a .php name                      stopped
rules dump        backup copy of a script into a directory         ran
rules dump        BASH_ENV set on the command line                 stopped
rules dump        BASH_ENV in the environment array of proc_open   stopped
rules dump        proc_open with a path and locale in its environment ran
rules dump        tar running a command at a checkpoint            stopped
rules dump        tar piping members to a command                  stopped
rules dump        sed e command                                    stopped
rules dump        zip -TT test command                             stopped
rules dump        rsync remote shell of sh -c                      stopped
rules dump        ssh ProxyCommand                                 stopped
rules dump        git core.sshCommand                              stopped
rules dump        vim running a shell command                      stopped
rules dump        gdb running a shell command                      stopped
rules dump        script -c                                        stopped
rules dump        node -p                                          stopped
rules dump        sed substitution and a tar backup                ran
rules dump        script printed into a file, then run by sh       stopped
rules dump        script printed into a file, then sourced         stopped
rules dump        output written to a file, then counted           ran
rules dump        shell script from an upload after cd into the upload directory stopped
rules dump        php running an upload after cd into the upload directory stopped
rules dump        executable upload run by its path                stopped
rules dump        executable upload run by a relative path         stopped
rules dump        executable upload run through env                stopped
rules dump        MIME type of an upload                           ran