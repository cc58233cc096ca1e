# Chest (class 32), message 320: chosen from its menu; the lid swings open.
catch {chore-queue open $noid}
# The lid creaks.
catch {playSound 0 10}
