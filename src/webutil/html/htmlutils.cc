// Flags of the web-text utilities. Nothing in this library validates URLs,
// so nothing reads them; they keep the process flag set complete.

#include "base/commandlineflags.h"

DEFINE_bool(validate_tld, true,
            "Validate top level domains in URL validation. Enterprise "
            "environments often have illegal (unregistered) TLDs.");
DEFINE_bool(allow_wins_names_in_url, false,
            "allow WINS names in URL validation. Enterprise environments need "
            "to allow WINS hostnames which may not be valid DNS names.");
DEFINE_bool(allow_popular_single_part_cctlds, true,
            "This flag is ignored. It will be removed.");
