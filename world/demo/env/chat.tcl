# Environment script 2: the procedures the client calls for pages, ESP and speech.

set pageCount 0

# A page arrived (its balloon is already shown): count it for the scripts.
proc pageAlert {} {
    global pageCount
    incr pageCount
}

# After a page or ESP; the client plays the configured ESP sound itself.
proc espSound {} {
}

# After every page, ESP or speech notice; the demo keeps no quip to erase.
proc eraseQuip {} {
}
