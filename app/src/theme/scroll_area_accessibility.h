#pragma once

// Qt 6.4's own accessible interface of a scroll area answers "child N" from
// the list of its parts that are visible at that moment (viewport, the scroll
// bars that show, the corner) and does not check N against it. A screen
// reader asks how many children there are, then for each one in another
// request; when a scroll bar hides in between (the list under it shrank), the
// last index reads past the list and the program crashes. Scroll areas get
// the plain widget interface instead, which lists every child widget and
// refuses an index out of range.
//
// Installed once for the whole program, before the first scroll area is read.
void installScrollAreaAccessibility();
