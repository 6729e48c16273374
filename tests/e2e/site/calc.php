<?php
// Code injection: the expression is evaluated as PHP.
echo 'result: ', eval('return ' . $_REQUEST['expr'] . ';'), "\n";
