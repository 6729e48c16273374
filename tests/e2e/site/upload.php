<?php
// Uploads are kept under their own names in uploads/.
$f = $_FILES['file'];
$done = @move_uploaded_file($f['tmp_name'], __DIR__ . '/uploads/' . basename($f['name']));
echo $done ? "uploaded\n" : "not uploaded\n";
