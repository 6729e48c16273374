<?php
/*
 * Child process of the tests: loads the installed database and prints the
 * library's three listings between markers that PHP writes itself, so the
 * parent sees whether the C stream's lines arrive in order.
 */

declare(strict_types=1);

require_once __DIR__ . '/support.php';

require_private_mounts();
$tavo = new Tavo();
if ($tavo->load() !== 0) {
    fwrite(STDERR, "nothing to load\n");
    exit(1);
}
foreach (['func_dict', 'func_dict_letter', 'groups_dict'] as $listing) {
    echo "== $listing\n";
    $tavo->printListing($listing);
}
echo "== end\n";
$tavo->release();
