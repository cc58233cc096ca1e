# Avatar (class 21), message 71: someone spoke or thought. The balloon stands over the avatar's
# head; the user's own speech is also told to the server, which passes it to the others.
bind-message $msg said
set think [@ said think]
balloon $noid [@ said text] $think
global PlayerActor
if {[info exists PlayerActor] && $noid == $PlayerActor} {
    notice $noid 71 [list noid $noid think $think text [@ said text]]
}
