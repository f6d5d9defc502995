// The precompiled headers are compiled with this unit; it has no code of its own.
