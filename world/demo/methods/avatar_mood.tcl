# Avatar (class 21), message 2000: the avatar's mood changed.
bind-message $msg change
set mood [@ change mood]
@obj $noid mood $mood
# The avatar waves, then its face takes the mood (chore states 0 to 3 are the moods; an image
# without these chores simply keeps its pose).
catch {chore-queue wave $noid}
catch {chore-queue [lindex {calm happy sad angry} $mood] $noid}
# The user's own avatar: the server shows the change to everyone else in the region.
global PlayerActor
if {[info exists PlayerActor] && $noid == $PlayerActor} {
    notice $noid 2000 [list mood $mood]
}
