// The line editor.
#pragma once

// Clears the editor's state of every channel (start-up).
void EDITOR_init();
// Resets one channel's editor state (tear-down).
void EDITOR_reset(int channel);
