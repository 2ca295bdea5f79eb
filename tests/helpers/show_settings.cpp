// Opens a settings dialog of the service program for a script to look at
// (see support/show_dialog.h).
#include "support/show_dialog.h"

int main(int argc, char** argv) { return show_dialog::Run(argc, argv); }
