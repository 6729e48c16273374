<?php
echo "about this site\n";
