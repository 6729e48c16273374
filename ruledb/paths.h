// Fixed locations of the rule database files.
#pragma once

namespace tavo {

// The versioned directory's name is taken literally: "PA_RULES_VERSION".
#define TAVO_OPTS_DIR "/usr/share/tavo-php-opts"
// Macros, because adjacent string literals join at compile time and constants would not. They are
// undefined at the end, so includers see only the constants.
#define TAVO_VERSIONED_DIR TAVO_OPTS_DIR "/sigs/PA_RULES_VERSION"

inline constexpr char kOptsDir[] = TAVO_OPTS_DIR;
inline constexpr char kVersionedDir[] = TAVO_VERSIONED_DIR;

inline constexpr char kLockFile[] = TAVO_OPTS_DIR "/.tavo-lock";
inline constexpr char kVersionedRulesDump[] = TAVO_VERSIONED_DIR "/.rules";
inline constexpr char kVersionedPreparedDump[] = TAVO_VERSIONED_DIR "/.rulesdump";
inline constexpr char kPlainRulesDump[] = TAVO_OPTS_DIR "/.rules";
inline constexpr char kPlainPreparedDump[] = TAVO_OPTS_DIR "/.rulesdump";
// This and the plain path below are the starting candidates in g_pd. The later file by whole
// seconds is used, and this one on a tie.
inline constexpr char kVersionedPatternDb[] = TAVO_VERSIONED_DIR "/.rules.v2";
inline constexpr char kPlainPatternDb[] = TAVO_OPTS_DIR "/.rules.v2";
inline constexpr char kSystemWhitelist[] = TAVO_OPTS_DIR "/rules_whitelist";
// Ends in a slash, unlike kOptsDir, so a name can follow it directly.
inline constexpr char kApplicationsDir[] = TAVO_OPTS_DIR "/applications/";
inline constexpr char kApplicationWhitelistSuffix[] = "_rules_whitelist";
inline constexpr char kScriptRulesDir[] = TAVO_OPTS_DIR "/phpmorvel.compiled.rules/";

#undef TAVO_VERSIONED_DIR
#undef TAVO_OPTS_DIR

}  // namespace tavo
