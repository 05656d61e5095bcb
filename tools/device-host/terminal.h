// The terminal of watch's live panel: keys one at a time and unseen while
// the panel is up, and the terminal given back as it was.
#pragma once

namespace terminal {

// Standard input and output are both a terminal.
bool is_terminal();
// Sets the terminal for the panel (keys one at a time and unseen), and
// with `sequences` asks it to interpret escape sequences: false when it
// will not, as a Windows console without virtual terminal processing, which
// would show them as text.  `leave` puts it back as it was.
bool enter(bool sequences);
void leave();
// The characters a line of it can hold.
int width();
// A key, waiting at most `seconds`; 0 for none.
int key(double seconds);
// Ctrl-C (or, on POSIX, SIGTERM) came while the panel was up.
bool interrupted();

}  // namespace terminal
