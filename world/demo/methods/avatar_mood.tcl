# Avatar (class 21), message 2000: the server changed the avatar's mood.
bind-message $msg change
@obj $noid mood [@ change mood]
