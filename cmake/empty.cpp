// Placeholder for targets that have no sources of their own.
