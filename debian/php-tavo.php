mod debian/php-build/modules/tavo.so
mod debian/tavo.ini
