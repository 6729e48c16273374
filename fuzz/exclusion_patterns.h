// The known good exclusion patterns of the "exclusion" target: compiled at
// its start, and their images' headers are its seeds. Shaped like what
// exclcomp builds from an administrator's list: "(L1)|L2|...|Ln".
#pragma once

namespace fuzz {

inline const char *const kExclusionPatterns[] = {
    "(^/var/www/[^/]+/wp-content/cache/)|/vendor/composer/autoload_(real|static)\\.php$|\\.tmp$",
    "(^/usr/share/tavo-php-opts/)|/cache/|\\.log$",
    "(a+)+b|x{2,5}(?:y|z)*$",
    "(?i)(?<name>upload)s?/.*\\.(jpe?g|png)$",
};

}  // namespace fuzz
