// An empty translation unit: lets a subsystem library exist before its units add sources.
