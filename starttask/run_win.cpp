// Placeholder for systems without the task scheduler.
