// Numbers of the Windows program's resources and commands, shared by the
// resource script and the shell's code.
#pragma once

#define IDD_STARTUP 101
#define IDI_TRAY 103
#define IDB_STARTUP 120
#define IDD_ABOUT 123

#define IDC_ABOUT_TEXT 1007

#define ID_EXIT 1000
#define ID_HIDE 1001
#define ID_ABOUT 1002
