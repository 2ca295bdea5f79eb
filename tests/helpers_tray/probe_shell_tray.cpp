// probe_shell of the tray edition, which sends its request at once (see
// helpers/probe_shell.cpp).
#include "helpers/probe_shell.cpp"
