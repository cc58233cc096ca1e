# Region (class 20), message 102: an exit button was pressed; the server moves the avatar.
bind-message $msg leave
notice 0 102 [list exitDir [@ leave exitDir]]
