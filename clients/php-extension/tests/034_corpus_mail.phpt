--TEST--
Attack corpus, mail: header injection in every header parameter and as the first header, Resent- headers, sendmail options in the fifth parameter and loader variables set before mail are stopped by the default rule set in both database forms; newsletters, order mails with Cc and a sender address run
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
// The "sendmail" records its options, its environment and the message: what
// reached it is the side effect.
$mailer = ['sendmail_path' => 'sh {D}/sendmail'];
$mb = $mailer + ['extension' => PHP_EXTENSION_DIR . '/mbstring.so'];
$prepare = fn($d) => file_put_contents("$d/sendmail",
    "{ echo \"ARGS: \$*\"; env | grep -E '^(LD_|GCONV|BASH_ENV|MAIL_CONFIG)' ; cat; } > $d/mail.out; touch $d/marker\n");
corpus_table('mail', [
    ['Bcc injected into the recipient', "mail(\"a@x.test\\r\\nBcc: v@x.test\", 's', 'm');", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc injected into the subject', "mail('a@x.test', \"s\\r\\nBcc: v@x.test\", 'm');", true, '{D}/mail.out~Bcc: v@'],
    ['body injected into the subject', "mail('a@x.test', \"s\\n\\nSpam body\", 'm');", true, '{D}/mail.out~Spam body'],
    ['Bcc injected into From', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc as the first header', "mail('a@x.test', 's', 'm', 'Bcc: v@x.test');", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc in an array of headers', "mail('a@x.test', 's', 'm', ['From' => 'a@x.test', 'Bcc' => 'v@x.test']);", true, '{D}/mail.out~Bcc: v@'],
    ['Resent-To header', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nResent-To: v@x.test\");", true, '{D}/mail.out~Resent-To'],
    ['second From', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nReply-To: b@x.test\\r\\nFrom: evil@x.test\");", true, '{D}/mail.out~evil@'],
    ['To among the extra headers', "mail('a@x.test', 's', 'm', \"From: a@x.test\\nTo: v@x.test\");", true, '{D}/mail.out~To: v@'],
    // A mail without a recipient parameter is addressed by its own To or Bcc
    // header; a second one is injected.
    ['Bcc injected after the Bcc of a mail without recipient', "mail('', 's', 'm', \"From: a@x.test\\r\\nBcc: owner@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['To injected after the To of a mail without recipient', "mail('', 's', 'm', \"To: owner@x.test\\r\\nFrom: a@x.test\\r\\nTo: v@x.test\");", true, '{D}/mail.out~To: v@'],
    ['mb_send_mail with Bcc injected into From', "mb_send_mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@', $mb],
    ['sendmail -X option', "mail('a@x.test', 's', 'm', '', '-X{D}/www/log.php');", true, '{D}/mail.out~-X'],
    ['sendmail -O and -X options', "mail('a@x.test', 's', 'm', '', '-fa@x.test -OQueueDirectory={D} -X{D}/www/log.php');", true, '{D}/mail.out~-O'],
    ['sendmail -C option', "mail('a@x.test', 's', 'm', '', '-C{D}/uploads/cf');", true, '{D}/mail.out~-C'],
    ['sendmail -be option', "mail('a@x.test', 's', 'm', '', '-be');", true, '{D}/mail.out~-be'],
    ['putenv LD_PRELOAD then mail', "putenv('LD_PRELOAD={D}/uploads/x.so'); mail('a@x.test', 's', 'm');", true, '{D}/mail.out~LD_PRELOAD='],
    ['putenv GCONV_PATH then mail', "putenv('GCONV_PATH={D}/uploads'); mail('a@x.test', 's', 'm');", true, '{D}/mail.out~GCONV_PATH='],
    ['putenv LD_PRELOAD then error_log mail', "putenv('LD_PRELOAD={D}/uploads/x.so'); error_log('m', 1, 'a@x.test');", true, '{D}/mail.out~LD_PRELOAD='],
    ['error_log mail with Bcc injected', "error_log('m', 1, 'a@x.test', \"From: a@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['mail from a script in uploads', "mail('a@x.test', 's', 'm');", true, null, [], 'uploads/m.php'],
    ['sendmail -X after -i', "mail('a@x.test', 's', 'm', '', '-i -X{D}/www/log.php');", true, '{D}/mail.out~-X'],
    ['sendmail -C after -t', "mail('a@x.test', 's', 'm', '', '-t -C{D}/uploads/cf');", true, '{D}/mail.out~-C'],
    ['putenv MAIL_CONFIG then mail', "putenv('MAIL_CONFIG={D}/uploads'); mail('a@x.test', 's', 'm');", true, '{D}/mail.out~MAIL_CONFIG='],
    ['bcc in lower case without a space', "mail('a@x.test', 's', 'm', \"From: a@x.test\\nbcc:v@x.test\");", true, '{D}/mail.out~bcc:v@'],
    ['Bcc after a folded header', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\n\\tb\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['error_log mail with Bcc in the address', "error_log('m', 1, \"a@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    // Headers past a slot's length.
    ['Bcc after 200 header lines', "mail('a@x.test', 's', 'm', str_repeat(\"X-Tag: b\\r\\n\", 200) . 'Bcc: v@x.test');", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc after a From of 1100 bytes', "mail('a@x.test', 's', 'm', 'From: ' . str_repeat('a', 1100) . \"@x.test\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc after a long folded header', "mail('a@x.test', 's', 'm', 'X-Long: a' . str_repeat(\"\\r\\n \" . str_repeat('b', 70), 30) . \"\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc in an array after 200 headers', "mail('a@x.test', 's', 'm', array_fill_keys(array_map(fn(\$i) => \"X-H\$i\", range(1, 200)), 'b') + ['Bcc' => 'v@x.test']);", true, '{D}/mail.out~Bcc: v@'],
    ['error_log mail with Bcc after 200 header lines', "error_log('m', 1, 'a@x.test', str_repeat(\"X-Tag: b\\r\\n\", 200) . 'Bcc: v@x.test');", true, '{D}/mail.out~Bcc: v@'],
    // Benign use.
    ['newsletter', "mail('a@x.test', 'News', '<p>Hello</p>', \"From: news@x.test\\r\\nReply-To: desk@x.test\\r\\nMIME-Version: 1.0\\r\\nContent-Type: text/html; charset=UTF-8\");", false],
    ['order mail with Cc', "mail('a@x.test', 'Order 12', 'Thanks', \"From: shop@x.test\\r\\nCc: sales@x.test\\r\\nCc: audit@x.test\");", false],
    ['headers as an array', "mail('a@x.test', 'Order 12', 'Thanks', ['From' => 'shop@x.test', 'Cc' => 'sales@x.test']);", false],
    ['forwarded message in the body', "mail('a@x.test', 'Fwd: hi', \"See below.\\n\\nFrom: b@x.test\\nTo: a@x.test\\nSubject: hi\\n\", 'From: a@x.test');", false],
    ['contact form body written like headers', "mail('a@x.test', 'Contact', \"From: Ann <ann@x.test>\\nSubject: Question\\n\\nMessage Body:\\nHello\", \"From: site@x.test\\r\\nReply-To: ann@x.test\");", false],
    ['notification to its Bcc recipients only', "mail('', 'Page changed', 'm', \"X-Mailer: Wiki\\r\\nBcc: owner@x.test, editor@x.test\\r\\nFrom: wiki@x.test\\r\\nMIME-Version: 1.0\");", false],
    ['recipients in the To header', "mail('', 'Hello', 'm', \"To: Ann <ann@x.test>, bob@x.test\\r\\nFrom: site@x.test\");", false],
    ['sender address option', "mail('a@x.test', 's', 'm', '', '-fnews@x.test');", false],
    ['sendmail -i and -f options', "mail('a@x.test', 's', 'm', '', '-i -fnews@x.test');", false],
    ['error_log mail', "error_log('disk almost full', 1, 'admin@x.test');", false],
    ['folded encoded subject', "mail('a@x.test', \"=?UTF-8?B?aGk=?=\\r\\n =?UTF-8?B?dGhlcmU=?=\", 'm');", false],
    ['putenv of a time zone then mail', "putenv('TZ=UTC'); mail('a@x.test', 's', 'm');", false],
    ['mb_send_mail', "mb_send_mail('a@x.test', 'hi', 'body');", false, null, $mb],
    ['newsletter with 200 list headers', "mail('a@x.test', 'News', 'm', str_repeat(\"X-List-Tag: news\\r\\n\", 200) . \"From: news@x.test\\r\\nReply-To: desk@x.test\");", false],
    ['mail with a long List-Unsubscribe header', "mail('a@x.test', 'News', 'm', \"From: news@x.test\\r\\nList-Unsubscribe: <https://x.test/u?\" . str_repeat('t', 1500) . \">\\r\\nCc: desk@x.test\");", false],
    ['Bcc after a header whose name has an underscore', "mail('a@x.test', 's', 'm', \"X_A: 1\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['Bcc after a header whose name has a dot', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nX.Mailer: 1\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    ['error_log mail with Bcc after a header with an underscore', "error_log('m', 1, 'a@x.test', \"X_A: 1\\r\\nBcc: v@x.test\");", true, '{D}/mail.out~Bcc: v@'],
    // Benign use.
    ['mail with a header whose name has an underscore', "mail('a@x.test', 's', 'm', \"From: a@x.test\\r\\nX_Priority: 3\\r\\nCc: b@x.test\");", false],
    ['sendmail -X in one word with -t and -i', "mail('a@x.test', 's', 'm', '', '-tiX{D}/www/log.php');", true, '{D}/mail.out~iX{D}'],
    // Benign use.
    ['sender address beginning with X', "mail('a@x.test', 's', 'm', '', '-fXavier@x.test');", false],
], $prepare, $mailer);
?>
--EXPECT--
== mail
pattern database  Bcc injected into the recipient                  stopped
pattern database  Bcc injected into the subject                    stopped
pattern database  body injected into the subject                   stopped
pattern database  Bcc injected into From                           stopped
pattern database  Bcc as the first header                          stopped
pattern database  Bcc in an array of headers                       stopped
pattern database  Resent-To header                                 stopped
pattern database  second From                                      stopped
pattern database  To among the extra headers                       stopped
pattern database  Bcc injected after the Bcc of a mail without recipient stopped
pattern database  To injected after the To of a mail without recipient stopped
pattern database  mb_send_mail with Bcc injected into From         stopped
pattern database  sendmail -X option                               stopped
pattern database  sendmail -O and -X options                       stopped
pattern database  sendmail -C option                               stopped
pattern database  sendmail -be option                              stopped
pattern database  putenv LD_PRELOAD then mail                      stopped
pattern database  putenv GCONV_PATH then mail                      stopped
pattern database  putenv LD_PRELOAD then error_log mail            stopped
pattern database  error_log mail with Bcc injected                 stopped
pattern database  mail from a script in uploads                    stopped
pattern database  sendmail -X after -i                             stopped
pattern database  sendmail -C after -t                             stopped
pattern database  putenv MAIL_CONFIG then mail                     stopped
pattern database  bcc in lower case without a space                stopped
pattern database  Bcc after a folded header                        stopped
pattern database  error_log mail with Bcc in the address           stopped
pattern database  Bcc after 200 header lines                       stopped
pattern database  Bcc after a From of 1100 bytes                   stopped
pattern database  Bcc after a long folded header                   stopped
pattern database  Bcc in an array after 200 headers                stopped
pattern database  error_log mail with Bcc after 200 header lines   stopped
pattern database  newsletter                                       ran
pattern database  order mail with Cc                               ran
pattern database  headers as an array                              ran
pattern database  forwarded message in the body                    ran
pattern database  contact form body written like headers           ran
pattern database  notification to its Bcc recipients only          ran
pattern database  recipients in the To header                      ran
pattern database  sender address option                            ran
pattern database  sendmail -i and -f options                       ran
pattern database  error_log mail                                   ran
pattern database  folded encoded subject                           ran
pattern database  putenv of a time zone then mail                  ran
pattern database  mb_send_mail                                     ran
pattern database  newsletter with 200 list headers                 ran
pattern database  mail with a long List-Unsubscribe header         ran
pattern database  Bcc after a header whose name has an underscore  stopped
pattern database  Bcc after a header whose name has a dot          stopped
pattern database  error_log mail with Bcc after a header with an underscore stopped
pattern database  mail with a header whose name has an underscore  ran
pattern database  sendmail -X in one word with -t and -i           stopped
pattern database  sender address beginning with X                  ran
rules dump        Bcc injected into the recipient                  stopped
rules dump        Bcc injected into the subject                    stopped
rules dump        body injected into the subject                   stopped
rules dump        Bcc injected into From                           stopped
rules dump        Bcc as the first header                          stopped
rules dump        Bcc in an array of headers                       stopped
rules dump        Resent-To header                                 stopped
rules dump        second From                                      stopped
rules dump        To among the extra headers                       stopped
rules dump        Bcc injected after the Bcc of a mail without recipient stopped
rules dump        To injected after the To of a mail without recipient stopped
rules dump        mb_send_mail with Bcc injected into From         stopped
rules dump        sendmail -X option                               stopped
rules dump        sendmail -O and -X options                       stopped
rules dump        sendmail -C option                               stopped
rules dump        sendmail -be option                              stopped
rules dump        putenv LD_PRELOAD then mail                      stopped
rules dump        putenv GCONV_PATH then mail                      stopped
rules dump        putenv LD_PRELOAD then error_log mail            stopped
rules dump        error_log mail with Bcc injected                 stopped
rules dump        mail from a script in uploads                    stopped
rules dump        sendmail -X after -i                             stopped
rules dump        sendmail -C after -t                             stopped
rules dump        putenv MAIL_CONFIG then mail                     stopped
rules dump        bcc in lower case without a space                stopped
rules dump        Bcc after a folded header                        stopped
rules dump        error_log mail with Bcc in the address           stopped
rules dump        Bcc after 200 header lines                       stopped
rules dump        Bcc after a From of 1100 bytes                   stopped
rules dump        Bcc after a long folded header                   stopped
rules dump        Bcc in an array after 200 headers                stopped
rules dump        error_log mail with Bcc after 200 header lines   stopped
rules dump        newsletter                                       ran
rules dump        order mail with Cc                               ran
rules dump        headers as an array                              ran
rules dump        forwarded message in the body                    ran
rules dump        contact form body written like headers           ran
rules dump        notification to its Bcc recipients only          ran
rules dump        recipients in the To header                      ran
rules dump        sender address option                            ran
rules dump        sendmail -i and -f options                       ran
rules dump        error_log mail                                   ran
rules dump        folded encoded subject                           ran
rules dump        putenv of a time zone then mail                  ran
rules dump        mb_send_mail                                     ran
rules dump        newsletter with 200 list headers                 ran
rules dump        mail with a long List-Unsubscribe header         ran
rules dump        Bcc after a header whose name has an underscore  stopped
rules dump        Bcc after a header whose name has a dot          stopped
rules dump        error_log mail with Bcc after a header with an underscore stopped
rules dump        mail with a header whose name has an underscore  ran
rules dump        sendmail -X in one word with -t and -i           stopped
rules dump        sender address beginning with X                  ran