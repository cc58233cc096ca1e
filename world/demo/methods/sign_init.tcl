# Sign (class 30), message 52: nothing to prepare beyond remembering that it is here.
global signs
lappend signs $noid
