<?php
// A library the pages include.
function site_title(): string
{
    return 'Test site';
}
