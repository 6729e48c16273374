<?php
// File inclusion: shows any file below the document root as a page.
$done = @include __DIR__ . '/' . $_GET['page'];
echo $done === false ? "no such page\n" : "";
