// Link configuration files: script\<call>.cfg (the rows of protocol/link.h)
// and the link filter rules of script\<call>.lf.
#pragma once

#include <string_view>

// The rows of a node link: both to their defaults, the zone filter and the
// link timer cleared, then script\<call>.cfg read when there is one.  Called
// when a node link is set up.
void LINK_readConfig(int channel, std::string_view call);

// The hop limit of the applicable link filter rule for a frame of `type`
// from `origin` on `channel` in a direction, or -1 when there is none.
// Asked by LINK_hops while SET/LFILTER is on.  Until the filter files are
// read, there is never a rule.
int LINK_filterHops(int channel, std::string_view origin, int source, int type, int incoming);
