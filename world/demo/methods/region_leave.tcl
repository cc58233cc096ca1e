# Region (class 20), message 105: someone has left; their avatar goes (it may be gone already).
bind-message $msg departure
catch {destroy [@ departure noid]}
