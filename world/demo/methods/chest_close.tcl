# Chest (class 32), message 321: chosen from its menu; the lid shuts.
catch {chore-queue close $noid}
# The lid creaks.
catch {playSound 0 10}
