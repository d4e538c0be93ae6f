// What a command run for a linked node (a remote command) may do here.
#pragma once

// Levels of the command tables: 0 never for remote callers, 1 for remote
// nodes, 2 only for remote nodes with sysop standing.
inline constexpr int RCMD_LEVEL_LOCAL = 0;
inline constexpr int RCMD_LEVEL_USER = 1;
inline constexpr int RCMD_LEVEL_SYSOP = 2;

// 1 when a command of `level` may run for the channel.  Channels below 100
// (stations and consoles of this node) are always allowed.  Remote-command
// channels (100 + link) are refused every level until the receiver of
// remote commands and its permission file are in place.
int RCMD_isAllowed(int channel, int level);
