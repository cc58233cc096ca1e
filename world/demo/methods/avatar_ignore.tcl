# Avatar (class 21), message 99: the ignore dialogs. An ESP or page from a name set in "Ignored"
# is dropped by the client.
bind-message $msg ask
global Ignored
set name [@ ask name]
if {$name eq ""} { return }
if {[@ ask ignore]} {
    set Ignored($name) 1
    balloon 0 "You are ignoring $name." 4
} else {
    catch {unset Ignored($name)}
    balloon 0 "You are no longer ignoring $name." 4
}
