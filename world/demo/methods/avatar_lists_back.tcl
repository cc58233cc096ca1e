# Avatar (class 21), message 1919: a saved list comes back from the server.
bind-message $msg back
global Ignored
set list [@ back list]
switch -- [@ back type] {
    12 { foreach turf $list { turfNotify $turf 1 } }
    14 { foreach name $list { set Ignored($name) 1 } }
}
balloon 0 "Your list is loaded: [llength $list] names." 4
