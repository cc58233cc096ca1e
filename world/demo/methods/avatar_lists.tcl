# Avatar (class 21), message 1918: the menu's save and load commands for the turf and ignore
# lists. Saving sends the list to the server; loading asks for it (the answer is 1919).
bind-message $msg ask
global Ignored
set type [@ ask type]
switch -- $type {
    11 { set list [getTurfList] }
    13 { set list [lsort [array names Ignored]] }
    12 - 14 { set list {} }
    default { return }
}
notice $noid 1918 [list type $type list $list]
if {$type == 11 || $type == 13} { balloon 0 "Your list is saved." 4 }
