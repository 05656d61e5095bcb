// The terminal of watch's live panel: keys one at a time and unseen while
// the panel is up, and the terminal given back as it was.
#pragma once

namespace terminal {

// Standard input and output are both a terminal.
bool is_terminal();
// Sets the terminal for the panel; `leave` puts it back as it was.
void enter();
void leave();
// Its width in characters.
int width();
// A key, waiting at most `seconds`; 0 for none.
int key(double seconds);
// Ctrl-C (or, on POSIX, SIGTERM) came while the panel was up.
bool interrupted();

}  // namespace terminal
