// The message boxes the window layer shows (ui.cpp), and their end when the program is told to
// end from outside. UI thread only.
#pragma once

namespace dd::qt {

// Closes every open message box as its OK would, and from now on writes a notice to the log
// instead of showing it: a program told to end (a session that ends) must not wait for a click
// nobody will make.
void endMessageBoxes();

} // namespace dd::qt
