// ZelkConfigApp's window resources: the main dialog's template, its menu and the program's
// icon, in force from the first call on, for the rest of the process.
#pragma once

void declareConfigAppResources();
