# Environment script 1: the procedures the client calls for objects and the pointer.
# At load time only the standard commands and the struct commands exist, so this top level only
# defines procedures and globals; the procedures may use every engine command when they run.

# Runs a class method: the method's script text runs inside this procedure, where it sees x, y,
# noid, msg (the message handle, valid until the first wait), mth, msgnum and wvar. When the
# method was started by `command`, its completion variable is written once the method is done.
# The method may wait (for a reply, a delay, flags), so nothing between here and its commands may
# be a bracketed substitution: the catch stands as a statement of its own.
proc executeMethod {x y noid msg mth msgnum wvar} {
    set script [load-method $mth]
    catch {eval $script} result options
    if {$wvar ne "none"} {
        upvar #0 $wvar done
        set done 1
    }
    return -options $options $result
}

# A click in the view: on the region itself the user's avatar walks there; a double click on a
# sign opens its dialog; a click on the chest pops its menu up.
proc pointAt {noid x y double} {
    global PlayerActor lastPointed
    set lastPointed [list $noid $x $y $double]
    if {$noid == 0 && [info exists PlayerActor]} {
        notice $PlayerActor 310 [list x $x y $y]
    }
    if {$noid == 0 || [catch {@obj $noid classNumber} class]} { return }
    if {$double && $class == 30} {
        signDialog $noid
    } elseif {!$double && $class == 32} {
        chestMenu $noid $x $y
    }
}

# The chest's menu, popped up where it was clicked: open or shut the lid.
proc chestMenu {noid x y} {
    set m [menu new {Chest}]
    menu addText $m Open $noid 320 {}
    menu addText $m Close $noid 321 {}
    menu pop $m $x $y
    menu del $m
}

# The welcome sign's dialog: the visitor picks what brings them here. OK reports the choice to the
# server (303); the thread that showed the dialog waits until it is gone.
proc signDialog {noid} {
    if {[catch {dialogCreate 212 90 {Welcome to Merewyn} standard} d]} { return }
    ctrlStaticText $d text 8 6 144 10 {What brings you to the plaza?}
    # The sign itself, beside the list (image 12, its first cel).
    ctrlGraphic $d picture 160 20 46 44 [imageCel 12 0]
    ctrlListBox $d choices 8 20 144 36 {}
    foreach entry {{Just looking} {Meeting friends} {Trading}} {
        ctrlAddListItem $d choices 0 $entry
    }
    ctrlSelectListItem $d choices 0
    ctrlDefButton $d ok 30 66 44 14 OK [list signChoice $d $noid]
    ctrlEscButton $d cancel 86 66 44 14 Cancel [list dialogKill $d]
    dialogMake $d
    dialogShow $d
}

proc signChoice {d noid} {
    set choice [dialogGetValue $d choices]
    dialogKill $d
    notice $noid 303 [list success 1 text $choice count 0]
}

# Only signs can be dragged.
proc canDrag {noid} {
    if {[catch {@obj $noid classNumber} class]} { return 0 }
    expr {$class == 30}
}

proc dragTo {noid x y z} {
    notice $noid 311 [list x $x y $y z $z]
}

# Objects whose class handles message 52 get it once they stand in the region. The region itself
# (noid 0) is a turf the user has now visited.
proc initObject {noid} {
    if {$noid == 0} { catch {turfNotify [@obj 0 name]} }
    command $noid 52 {}
}

# Every avatar gets one of eight light balloon colours (world colours) by its noid.
proc assignAvatarBalloonColor {noid} {
    @obj $noid balloonColor [lindex {65 178 63 12 181 64 10 26} [expr {$noid % 8}]]
}

# Balloon colours by type: 3 reports on pink, 4 notices on light grey; speech and thought on the
# speaker's own colour, white for things that have none.
proc getBalloonBackColor {noid type} {
    switch -- $type {
        3 { return 26 }
        4 { return 237 }
    }
    if {[catch {@obj $noid balloonColor} colour] || $colour == 0 || $colour == 33} { return 2 }
    return $colour
}

# Dark blue text on every balloon.
proc getBalloonForeColor {noid type} {
    return 127
}
