// Bits of CHAN_state (core/channel.h) that mark a pending interaction of the
// command interpreter: the next line a station types goes to it.
#pragma once

inline constexpr int ST_USERCMD_ENTRY = 0x400;  // lines of the login command file (SET/USERCMD)
inline constexpr int ST_CONF_LOCAL = 0x80000;   // in the local conference
inline constexpr int ST_CONF_NET = 0x100000;    // in the cluster-wide conference
