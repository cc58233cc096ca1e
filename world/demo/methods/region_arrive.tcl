# Region (class 20), message 103: someone arrives; their objects join the region.
bind-message $msg arrival
unpackContents arrival contents
