# Elevator (class 39), message 4101: ride to the turf named "address". The doors chime and the
# server moves the user there; a turf it does not know comes back as a failure the region shows.
bind-message $msg ride
catch {playSound 0 10}
notice 0 4101 [list home [@ ride home] address [@ ride address]]
