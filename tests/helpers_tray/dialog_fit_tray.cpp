// Measures the texts of the tray edition's settings dialogs against their
// controls (see support/dialog_fit.h).
#include "support/dialog_fit.h"

int main() { return dialog_fit::Run(); }
