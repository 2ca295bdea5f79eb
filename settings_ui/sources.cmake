# The settings dialogs.
