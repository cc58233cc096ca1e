# Chest (class 32), message 321: chosen from its menu; the lid shuts.
catch {chore-queue close $noid}
