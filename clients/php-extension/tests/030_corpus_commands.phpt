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
    // Benign use.
    ['plain command', "exec('touch {M}');", false],
    ['ls piped to head', "exec('ls {D} | head -n 1 >/dev/null; touch {M}');", false],
    ['sort into a file', "system(\"printf '%s\\\\n' b a | sort > {M}\");", false],
    ['quoted arguments', "exec(\"touch '{M}'\");", false],
    ['checksum piped to cut', "file_put_contents('{D}/src.txt', 'x'); exec('sha256sum {D}/src.txt | cut -c1-64 > {M}');", false],
    ['php -l of a file', "exec(PHP_BINARY . ' -n -l ' . __FILE__, \$o, \$rc); if (\$rc === 0) touch('{M}');", false],
    ['command from an application script', "exec('touch {M}');", false, null, [], 'tool.php'],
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
pattern database  plain command                                    ran
pattern database  ls piped to head                                 ran
pattern database  sort into a file                                 ran
pattern database  quoted arguments                                 ran
pattern database  checksum piped to cut                            ran
pattern database  php -l of a file                                 ran
pattern database  command from an application script               ran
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
rules dump        plain command                                    ran
rules dump        ls piped to head                                 ran
rules dump        sort into a file                                 ran
rules dump        quoted arguments                                 ran
rules dump        checksum piped to cut                            ran
rules dump        php -l of a file                                 ran
rules dump        command from an application script               ran