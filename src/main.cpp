#include "lib/entry.h"

int main(int argc, char** argv) { return quorvex::shell::entry(argc, argv); }
