// The gateway's fixed names, the same in the export and the import: the domain of its own
// Message-IDs, the anonymous author's address, and the spam-munged address DEFAULT selects.
#pragma once

#include <string>

#include "gate/gate.h"

// A From address under .invalid is what a spam-munged address is meant to be: nobody can
// answer it, and no mail to it leaves the sender's system.
inline constexpr char kDefaultSpamAddress[] = "nobody@dont.spam.orvanet.invalid";

// The domain of every Message-ID gate writes, of the anonymous Path line and of the import's
// own-message suffix: NET.INI's SUITEDOMAIN, else the DOMAIN argument. News servers refuse
// Message-IDs under reserved domains, so a built-in one would lose posts.
const std::string& suite_domain(const GateRun& run);

// "anonymous@" and suite_domain: the author's address of an anonymous post.
std::string anonymous_address(const GateRun& run);
