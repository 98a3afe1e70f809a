// The program's entry: the probe table, the run, the report and the exit.
#include "app/fetch.h"

int main() { return 1; }
