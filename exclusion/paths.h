// The fixed locations of the administrator's exclusion list and of its
// compiled pattern. Neither can be changed by an option or a setting.
#pragma once

namespace tavo {

inline constexpr char kExclusionListPath[] =
    "/etc/sysconfig/corvexa/malware-filters-admin-conf/pd-combined.txt";
inline constexpr char kCompiledPatternPath[] = "/usr/share/tavo-php-opts/pd-combined-compiled";

}  // namespace tavo
