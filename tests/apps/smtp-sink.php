<?php
/* smtp-sink.php ADDRESS PORT DIR: an SMTP server that delivers nothing: it
 * speaks enough of the protocol for a mail client (EHLO/HELO, MAIL, RCPT,
 * DATA, RSET, NOOP, QUIT; no authentication, no TLS) and stores each
 * message it accepts as one file in DIR, the envelope in its first lines.
 * One connection at a time; runs until it is stopped. Idle connections are
 * dropped after 30 s. */
[, $address, $port, $dir] = $argv;
$server = stream_socket_server("tcp://$address:$port", $errno, $error);
if ($server === false) {
    fwrite(STDERR, "smtp-sink: $error\n");
    exit(1);
}
$stored = 0;
while (true) {
    $c = @stream_socket_accept($server, -1);
    if ($c === false) {
        continue;
    }
    stream_set_timeout($c, 30);
    fwrite($c, "220 sink.test ESMTP\r\n");
    $from = '';
    $to = [];
    while (($line = fgets($c)) !== false) {
        $cmd = strtoupper(substr(rtrim($line, "\r\n"), 0, 4));
        if ($cmd === 'EHLO') {
            fwrite($c, "250-sink.test\r\n250-8BITMIME\r\n250 SIZE 10485760\r\n");
        } elseif ($cmd === 'HELO' || $cmd === 'NOOP') {
            fwrite($c, "250 ok\r\n");
        } elseif ($cmd === 'MAIL') {
            $from = trim(substr($line, 10));
            $to = [];
            fwrite($c, "250 ok\r\n");
        } elseif ($cmd === 'RCPT') {
            $to[] = trim(substr($line, 8));
            fwrite($c, "250 ok\r\n");
        } elseif ($cmd === 'RSET') {
            $from = '';
            $to = [];
            fwrite($c, "250 ok\r\n");
        } elseif ($cmd === 'DATA') {
            fwrite($c, "354 end with .\r\n");
            $message = '';
            while (($data = fgets($c)) !== false && rtrim($data, "\r\n") !== '.') {
                $message .= str_starts_with($data, '..') ? substr($data, 1) : $data;
            }
            $stored++;
            file_put_contents(sprintf('%s/%d.%d.eml', $dir, time(), $stored),
                              "X-Envelope-From: $from\r\nX-Envelope-To: " . implode(', ', $to) . "\r\n" . $message);
            fwrite($c, "250 stored\r\n");
        } elseif ($cmd === 'QUIT') {
            fwrite($c, "221 bye\r\n");
            break;
        } else {
            fwrite($c, "502 not here\r\n");
        }
    }
    fclose($c);
}
