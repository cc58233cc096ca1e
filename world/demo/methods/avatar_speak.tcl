# Avatar (class 21), message 71: the user spoke or thought. Show it and tell the server.
bind-message $msg said
set think [@ said think]
balloon $noid [@ said text] $think
notice $noid 71 [list noid $noid think $think text [@ said text]]
