<?php
/* form-data.php BODY FORM [NAME=VALUE...]: prints the fields of one HTML
 * form of the page BODY as an application/x-www-form-urlencoded body, the
 * way a browser submits it: text and hidden inputs, checked boxes and
 * radios, selected options (else the first), textareas; no buttons. FORM
 * picks the form: its id, its name, or a text its action contains. Each
 * NAME=VALUE replaces (or adds) a field; NAME= takes the field out. Exit
 * status 1 when no form matches. */
$html = file_get_contents($argv[1]);
$want = $argv[2];
$doc = new DOMDocument();
libxml_use_internal_errors(true);
$doc->loadHTML($html);
$form = null;
foreach ($doc->getElementsByTagName('form') as $f) {
    if ($f->getAttribute('id') === $want || $f->getAttribute('name') === $want
        || ($want !== '' && str_contains($f->getAttribute('action'), $want))) {
        $form = $f;
        break;
    }
}
if ($form === null) {
    fwrite(STDERR, "form-data: no form \"$want\"\n");
    exit(1);
}
$fields = [];
$xpath = new DOMXPath($doc);
foreach ($xpath->query('.//input|.//select|.//textarea', $form) as $el) {
    $name = $el->getAttribute('name');
    if ($name === '' || $el->hasAttribute('disabled')) {
        continue;
    }
    switch ($el->nodeName) {
        case 'input':
            $type = strtolower($el->getAttribute('type') ?: 'text');
            if (in_array($type, ['submit', 'button', 'image', 'reset', 'file'], true)) {
                break;
            }
            if (in_array($type, ['checkbox', 'radio'], true)) {
                if ($el->hasAttribute('checked')) {
                    $fields[] = [$name, $el->hasAttribute('value') ? $el->getAttribute('value') : 'on'];
                }
                break;
            }
            $fields[] = [$name, $el->getAttribute('value')];
            break;
        case 'textarea':
            $fields[] = [$name, $el->textContent];
            break;
        case 'select':
            $values = [];
            $chosen = [];
            foreach ($xpath->query('.//option', $el) as $opt) {
                $value = $opt->hasAttribute('value') ? $opt->getAttribute('value') : $opt->textContent;
                $values[] = $value;
                if ($opt->hasAttribute('selected')) {
                    $chosen[] = $value;
                }
            }
            if (!$el->hasAttribute('multiple')) {
                $chosen = array_slice($chosen !== [] ? $chosen : $values, 0, 1);
            }
            foreach ($chosen as $value) {
                $fields[] = [$name, $value];
            }
            break;
    }
}
foreach (array_slice($argv, 3) as $override) {
    [$name, $value] = explode('=', $override, 2) + [1 => ''];
    $fields = array_values(array_filter($fields, fn($f) => $f[0] !== $name));
    if ($value !== '') {
        $fields[] = [$name, $value];
    }
}
echo implode('&', array_map(fn($f) => rawurlencode($f[0]) . '=' . rawurlencode($f[1]), $fields));
