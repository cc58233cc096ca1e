# Sign (class 30), message 300: ask the server the poke's question, wait for the answer and
# report what it said. The message is bound first: its handle is gone once the thread waits.
bind-message $msg poke
request $noid 301 [list question [@ poke text]] 302 answer
set ok [@ answer success]
set text [@ answer text]
set count [@ answer count]
notice $noid 303 [list success $ok text $text count $count]
