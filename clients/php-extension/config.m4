dnl config.m4 for the tavo example extension.
dnl
dnl The library is found with pkg-config (tavo.pc); PKG_CONFIG_PATH may
dnl point at a build tree's tavo.pc instead of an installed one. The -L
dnl directory of the library also becomes the module's run path, so the
dnl module finds libtavo.so where pkg-config said it is.

PHP_ARG_ENABLE([tavo],
  [whether to enable the tavo protection module],
  [AS_HELP_STRING([--enable-tavo], [Enable the tavo protection module])],
  [yes])

if test "$PHP_TAVO" != "no"; then
  if test "$PHP_THREAD_SAFETY" = "yes"; then
    AC_MSG_ERROR([tavo: the library keeps process-wide state; build against a non-thread-safe PHP])
  fi
  PKG_CHECK_MODULES([TAVO], [tavo >= 0.1])
  PHP_EVAL_INCLINE([$TAVO_CFLAGS])
  PHP_EVAL_LIBLINE([$TAVO_LIBS], [TAVO_SHARED_LIBADD])
  dnl Every symbol bound when the module is loaded: php-fpm's and Apache's
  dnl masters load it, so their workers inherit the bound calls instead of
  dnl each resolving every library function on its first request.
  TAVO_SHARED_LIBADD="$TAVO_SHARED_LIBADD -Wl,-z,now"
  PHP_SUBST([TAVO_SHARED_LIBADD])
  PHP_NEW_EXTENSION([tavo],
    [tavo_ext.c tavo_db.c tavo_hooks.c tavo_params.c tavo_record.c tavo_objects.c tavo_check.c tavo_compile.c tavo_request.c tavo_script.c tavo_log.c tavo_event.c tavo_settings.c tavo_policy.c tavo_trial.c tavo_stats.c],
    [$ext_shared],, [-Wall -Wextra -Wno-unused-parameter])
fi
